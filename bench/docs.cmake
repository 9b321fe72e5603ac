monitor_bench(docs_bench
  SOURCES docs_bench.cpp
  DEPS monitor_pos_capture monitor_carryout monitor_delivery_parser monitor_order_records)
