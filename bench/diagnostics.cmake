monitor_bench(diagnostics_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostics_bench.cpp
  DEPS monitor_diagnostics)
