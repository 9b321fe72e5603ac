monitor_bench(monitor_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitor_bench.cpp
  DEPS monitor_monitor monitor_test_support_pos_double monitor_test_support_mysql)
# POS rows are built with partial aggregate initialisers; the rest stays default.
target_compile_options(monitor_bench PRIVATE -Wno-missing-field-initializers)
