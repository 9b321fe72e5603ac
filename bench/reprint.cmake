monitor_bench(reprint_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reprint_bench.cpp
  DEPS monitor_reprint_queue monitor_test_support_mysql monitor_test_support_printer)
