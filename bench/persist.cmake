monitor_bench(persist_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/persist_bench.cpp
  DEPS monitor_order_persistence monitor_test_support_mysql)
