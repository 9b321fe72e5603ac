monitor_bench(mssql_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mssql_bench.cpp
  DEPS monitor_db monitor_test_support_mssql)
