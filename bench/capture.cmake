monitor_bench(capture_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp
  DEPS monitor_capture monitor_test_support_pcap monitor_test_support_tds)
