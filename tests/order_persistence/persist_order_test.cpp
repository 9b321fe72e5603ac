// The attempt rule of one order, over scripted step outcomes and a fake clock.
#include "order_persistence/persist_order.h"

#include <gtest/gtest.h>

#include <ostream>

#include <deque>
#include <stdexcept>

#include "db/mysql_error.h"
#include "persist_test_support.h"
#include "support/clock/fake_clock.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::RecordedErrors;

// One step's scripted outcomes: 'o' success, 's' an SQL error, 'c' an unreachable server, 'a' access
// denied, 'p' a packet the server refuses as too large, 'l' a lost connection, 't' a throw.
class ScriptedSteps final : public OrderSaveSteps {
 public:
  ScriptedSteps(std::string delivery, std::string names, std::string detailed)
      : delivery_(delivery.begin(), delivery.end()), names_(names.begin(), names.end()),
        detailed_(detailed.begin(), detailed.end()) {}

  Status save_delivery_address(const CapturedOrder&) override {
    ++delivery_calls;
    return next(delivery_, "delivery");
  }
  Status resolve_catalog_names(CapturedOrder& copy) override {
    copy.attrs["touched"] = "yes";  // the received order must stay unchanged
    return next(names_, "names");
  }
  Status upsert_detailed_order(const CapturedOrder& copy) override {
    ++detailed_calls;
    EXPECT_EQ(copy.attrs.at("touched"), "yes");
    return next(detailed_, "detailed");
  }
  int delivery_calls = 0;
  int detailed_calls = 0;

 private:
  static Status next(std::deque<char>& script, const char* what) {
    char c = 'o';
    if (!script.empty()) {
      c = script.front();
      script.pop_front();
    }
    switch (c) {
      case 's':
        return Error(std::string(what) + " failed").with_code({kMysqlServerDomain, 1146, "42S02"});
      case 'c':
        return Error(std::string(what) + " unreachable").with_code({kMysqlClientDomain, 2003, "HY000"});
      case 'a':
        return Error(std::string(what) + " unreachable").with_code({kMysqlServerDomain, 1045, "28000"});
      case 'p':
        return Error(std::string(what) + " failed").with_code({kMysqlServerDomain, 1153, "08S01"});
      case 'l':
        return Error(std::string(what) + " failed").with_code({kMysqlClientDomain, 2006, "HY000"});
      case 't':
        throw std::runtime_error("boom");
      default:
        return ok_status();
    }
  }
  std::deque<char> delivery_, names_, detailed_;
};

CapturedOrder order_of(bool delivery, const char* order_number, const char* display = "D7") {
  CapturedOrder o;
  if (delivery) o.attrs["ordertypecode"] = "2";
  if (order_number) o.attrs["ordernumber"] = order_number;
  if (display) o.attrs["displayordernumber"] = display;
  return o;
}

struct AttemptCase {
  const char* name;
  bool delivery;
  const char* order_number;
  std::string delivery_script, names_script, detailed_script;
  int delivery_calls, detailed_calls;
  std::vector<Clock::Duration> sleeps;
  std::vector<std::string> messages;
};

const std::string kNoSource =
    "[PCAP] Display order D7 has no valid source ordernumber; zarn_orders save skipped, delivery address will "
    "still be attempted";
std::string delivery_failed(int attempt) {
  return "[PCAP] Delivery address save failed for display order D7 (attempt " + std::to_string(attempt) +
         "/3): delivery failed";
}
std::string detailed_failed(int attempt) {
  return "[PCAP] zarn_orders save failed for display order D7 (attempt " + std::to_string(attempt) +
         "/3): detailed failed";
}
std::string final_message(bool delivery, bool detailed) {
  return std::string("[PCAP] Display order D7 was not fully saved after 3 attempts; delivery address complete=") +
         (delivery ? "true" : "false") + "; detailed order complete=" + (detailed ? "true" : "false");
}
std::string outage(const char* part, int wait, const char* error, const char* cause = "cannot connect") {
  return std::string("[PCAP] ") + part + " for display order D7 waits for MySQL (" + cause + "); retrying in " +
         std::to_string(wait) + " s until the server answers (no attempt used): " + error;
}
std::string answers(const char* database) {
  return std::string("[PCAP] MySQL answers again for ") + database + "; saving 1 waiting order(s)";
}
const char* const kDeliveryDb = "the delivery addresses";
const char* const kOrdersDb = "zarn_orders";

inline void PrintTo(const AttemptCase& c, std::ostream* os) { *os << c.name; }

class AttemptMatrix : public ::testing::TestWithParam<AttemptCase> {};

TEST_P(AttemptMatrix, MessagesSleepsAndCalls) {
  const AttemptCase& c = GetParam();
  ScriptedSteps steps(c.delivery_script, c.names_script, c.detailed_script);
  testing::FakeClock clock;
  OrderPersister persister(steps, clock);
  RecordedErrors errors;
  CapturedOrder order = order_of(c.delivery, c.order_number);
  const CapturedOrder received = order;
  persister.persist(order);
  EXPECT_EQ(order, received);
  EXPECT_EQ(errors.messages(), c.messages);
  EXPECT_EQ(clock.sleeps(), c.sleeps);
  EXPECT_EQ(steps.delivery_calls, c.delivery_calls);
  EXPECT_EQ(steps.detailed_calls, c.detailed_calls);
}

// The two parts are independent; this persister runs the delivery part first, then the detailed part.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttemptMatrix,
    ::testing::Values(
        AttemptCase{"BothSucceedAtOnce", true, "1001", "o", "", "o", 1, 1, {}, {}},
        AttemptCase{"DetailedFailsTwiceThenSucceeds", true, "1001", "o", "", "sso", 1, 3, {1s, 1s},
                    {detailed_failed(1), detailed_failed(2)}},
        AttemptCase{"BothFailThreeTimes", true, "1001", "sss", "", "sss", 3, 3, {1s, 1s, 1s, 1s},
                    {delivery_failed(1), delivery_failed(2), delivery_failed(3), detailed_failed(1), detailed_failed(2),
                     detailed_failed(3), final_message(false, false)}},
        AttemptCase{"DeliveryRecoversDetailedGivesUp", true, "1001", "so", "", "sss", 2, 3, {1s, 1s, 1s},
                    {delivery_failed(1), detailed_failed(1), detailed_failed(2), detailed_failed(3),
                     final_message(true, false)}},
        AttemptCase{"NotDeliveryDetailedGivesUp", false, "1001", "", "", "sss", 0, 3, {1s, 1s},
                    {detailed_failed(1), detailed_failed(2), detailed_failed(3), final_message(true, false)}},
        AttemptCase{"NoSourceNotDelivery", false, "abc", "", "", "", 0, 0, {}, {kNoSource}},
        AttemptCase{"NoSourceDeliveryRetried", true, nullptr, "so", "", "", 2, 0, {1s}, {kNoSource, delivery_failed(1)}},
        // An unreachable server uses no attempt: waits grow 1, 2, 4, 8 s; one line when it answers.
        AttemptCase{"OutageThenSuccess", false, "1001", "", "", "cccco", 0, 5, {1s, 2s, 4s, 8s},
                    {outage("zarn_orders save", 1, "detailed unreachable"), answers(kOrdersDb)}},
        // Waits stop growing at 10 s; the outage is recorded again after a minute.
        AttemptCase{"LongOutageCapsAndRepeatsEveryMinute", false, "1001", "", "", "cccccccccccco", 0, 13,
                    {1s, 2s, 4s, 8s, 10s, 10s, 10s, 10s, 10s, 10s, 10s, 10s},
                    {outage("zarn_orders save", 1, "detailed unreachable"), outage("zarn_orders save", 10, "detailed unreachable"),
                     answers(kOrdersDb)}},
        AttemptCase{"OutageThenSqlErrorsStillGiveUp", true, "1001", "ccsss", "", "o", 5, 1, {1s, 2s, 1s, 1s},
                    {outage("Delivery address save", 1, "delivery unreachable"), answers(kDeliveryDb), delivery_failed(1),
                     delivery_failed(2), delivery_failed(3), final_message(false, true)}},
        // A refused login waits for the server like an outage (no order is at fault).
        AttemptCase{"AccessDeniedWaits", false, "1001", "", "", "ao", 0, 2, {1s},
                    {outage("zarn_orders save", 1, "detailed unreachable", "access denied"), answers(kOrdersDb)}},
        // A lost connection alone waits; right after the server refused the statement (a packet
        // too large, after which the server drops the connection) it uses an attempt.
        AttemptCase{"LostConnectionWaits", false, "1001", "", "", "lo", 0, 2, {1s},
                    {outage("zarn_orders save", 1, "detailed failed", "connection lost"), answers(kOrdersDb)}},
        AttemptCase{"LostConnectionAgainUsesAttempts", false, "1001", "", "", "llll", 0, 4, {1s, 1s, 1s},
                    {outage("zarn_orders save", 1, "detailed failed", "connection lost"), detailed_failed(1),
                     detailed_failed(2), detailed_failed(3), final_message(true, false)}},
        AttemptCase{"RefusedPacketThenLostConnectionUsesAttempts", false, "1001", "", "", "plp", 0, 3, {1s, 1s},
                    {detailed_failed(1), detailed_failed(2), detailed_failed(3), final_message(true, false)}},
        // The name pre-pass meeting an unreachable server skips the upsert until the server is back.
        AttemptCase{"NamesUnreachable", false, "1001", "", "co", "o", 0, 1, {1s},
                    {outage("zarn_orders save", 1, "names unreachable"), answers(kOrdersDb)}},
        // A step that throws uses an attempt of its own part only.
        AttemptCase{"ThrowingDeliveryStepUsesAnAttempt", true, "1001", "to", "", "o", 2, 1, {1s},
                    {"[PCAP] Delivery address save failed for display order D7 (attempt 1/3): unexpected failure: boom"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PersistOrder, DisplayNumberAsStoredOrMissing) {
  struct Case {
    std::optional<std::string> display;
    std::string shown;
  };
  for (const Case& c : {Case{std::nullopt, "(missing)"}, Case{"", ""}, Case{" 42 ", " 42 "}}) {
    ScriptedSteps steps("", "", "");
    testing::FakeClock clock;
    OrderPersister persister(steps, clock);
    RecordedErrors errors;
    CapturedOrder order = order_of(false, "zz", nullptr);
    if (c.display) order.attrs["displayordernumber"] = *c.display;
    persister.persist(order);
    ASSERT_EQ(errors.messages().size(), 1u);
    EXPECT_EQ(errors.messages()[0], "[PCAP] Display order " + c.shown +
                                        " has no valid source ordernumber; zarn_orders save skipped, delivery address "
                                        "will still be attempted");
  }
}

TEST(PersistOrder, SourceOrderNumber) {
  struct Case {
    std::optional<std::string> text;
    std::optional<int32_t> number;
  };
  for (const Case& c : {Case{" 1234 ", 1234}, Case{"abc", std::nullopt}, Case{std::nullopt, std::nullopt},
                        Case{"   ", std::nullopt}, Case{"$1,001", 1001}, Case{"99999999999", std::nullopt},
                        Case{"12.5", std::nullopt}}) {
    CapturedOrder order;
    if (c.text) order.attrs["ordernumber"] = *c.text;
    EXPECT_EQ(source_order_number(order), c.number) << c.text.value_or("(absent)");
  }
}

}  // namespace
}  // namespace monitor
