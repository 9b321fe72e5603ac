monitor_bench(printer_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/printer_bench.cpp
  DEPS monitor_printer_capture monitor_test_support_pcap)
