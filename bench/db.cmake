monitor_bench(db_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/db_bench.cpp
  DEPS monitor_db monitor_order_persistence monitor_test_support_mysql)
