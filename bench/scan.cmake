monitor_bench(scan_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp
  DEPS monitor_pos_capture monitor_test_support_clock)
