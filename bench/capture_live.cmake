monitor_bench(capture_live_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_live_bench.cpp
  DEPS monitor_test_support_road)
target_compile_definitions(capture_live_bench PRIVATE MONITOR_BINARY="$<TARGET_FILE:monitor>")
add_dependencies(capture_live_bench monitor)
