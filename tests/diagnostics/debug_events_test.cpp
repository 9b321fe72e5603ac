#include "diagnostics/debug_events.h"

#include <gtest/gtest.h>

#include "diagnostics/debug_history.h"

namespace monitor {
namespace {

namespace ev = debug_events;

TEST(DebugEvents, FillsPlaceholdersInOrderWithoutRescanning) {
  EXPECT_EQ(ev::fill("a {} b {} c", {"1", "{}"}), "a 1 b {} c");
  EXPECT_EQ(ev::error("quoted {} braces"), "[ERROR] quoted {} braces");
  EXPECT_EQ(ev::fill("{} and {}", {"only"}), "only and {}");
}

TEST(DebugEvents, NumbersAndFlags) {
  EXPECT_EQ(ev::tcp_payload_sample("10.0.0.9", 50123, "10.0.0.5", 1433, 512, 0x08, 3, false),
            "[TCP PAYLOAD SAMPLE] 10.0.0.9:50123 -> 10.0.0.5:1433; bytes=512; flags=0x08; NUL bytes=3; "
            "TLS-like record prefix=false (heuristic, not proof); all payload sizes participate in "
            "stream parsing. Payload contents are not logged.");
  EXPECT_NE(ev::tcp_payload_sample("a", 1, "b", 2, 0, 0xFA, 0, true).find("flags=0xFA; NUL bytes=0; TLS-like record prefix=true"),
            std::string::npos);
  EXPECT_EQ(ev::tcp_session_counters({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18446744073709551615ull}),
            "[TCP SESSION COUNTERS] Frames=1; parsed TCP=2; unsupported=3; wrong endpoint=4; truncated=5; "
            "payload packets=6; payload bytes=7; payloads <=1000 bytes (processed)=8; queued delivery "
            "updates=9; ordinary/no-order flows=10; empty packets ignored=18446744073709551615");
  EXPECT_EQ(ev::capture_monitoring("eth0", "[10.0.0.5, 192.168.1.20]"),
            "[CAPTURE] Monitoring this host on interface eth0; local SQL addresses: [10.0.0.5, 192.168.1.20]:1433");
}

// The events that the priority rule keeps are exactly the priority events of the catalogue.
TEST(DebugEvents, PriorityOfTheCatalogue) {
  struct Case {
    std::string text;
    bool priority;
  };
  const Case cases[] = {
      {ev::error("x"), true},
      {ev::tcp_order_detected("a", 1, "b", 1433, 1, 1), true},
      {ev::sql_save_queued("1", "2", "Delivery", 3, "t", "d"), true},
      {ev::sql_order_not_inserted("1"), true},
      {ev::sql_order_captured_legacy("1", "t", "110524"), true},
      {ev::sql_order_captured_snapshot("1", 2, "t"), true},
      {ev::web_order_captured("1", "2", "Pickup", 3), true},
      {ev::printer_order_captured("c", 10, "a", "b", "r", "p"), true},
      {ev::tcp_order_not_detected("a", 1, "b", 1433, "r", 1, 2, 3, "f", "m", "s"), false},
      {ev::printer_reprint_available("c", 10), false},
      {std::string(ev::kCaptureStopped), false},
      {std::string(ev::kDebugSession), false},
      {ev::update_checking("https://u/windows/latest.json", "0.1.1"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_priority_event(c.text), c.priority) << c.text;
}

}  // namespace
}  // namespace monitor
