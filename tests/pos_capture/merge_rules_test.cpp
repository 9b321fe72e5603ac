// Merge and join rules, one case each: the kind check of modifier lists, negative row quantities
// in the pairing, the two pairing passes, the add-on path when the additions are already there,
// the carry-over of the gathered document lines' entries and marks, and the scanner's carry-out
// sections that find their summary in the accumulation or belong to no counter order.
#include <gtest/gtest.h>

#include "pos_capture/order_merge.h"
#include "scan_fixtures.h"

namespace monitor {
namespace {

CapturedModifier entry(std::string description, std::string source_key, std::string kind = "modifier") {
  return CapturedModifier{std::nullopt, "", std::move(description), "", 1, std::move(kind), std::move(source_key)};
}

CapturedItem line(std::string key, int32_t menudefinitionid, std::string quantity = "1",
                  std::vector<CapturedModifier> modifications = {}) {
  CapturedItem item;
  item.menudefinitionid = menudefinitionid;
  item.menuname = "Item " + std::to_string(menudefinitionid);
  item.quantity = std::move(quantity);
  item.price = "2.00";
  item.total_price = "2.00";
  item.modifications = std::move(modifications);
  item.line_key = std::move(key);
  return item;
}

CapturedItem row(std::string key, int32_t menudefinitionid, std::optional<int32_t> detail_id, std::string quantity = "1",
                 std::vector<CapturedModifier> modifications = {}) {
  CapturedItem item = line(std::move(key), menudefinitionid, std::move(quantity), std::move(modifications));
  item.orderdetailid = detail_id;
  item.attrs["source"] = "putorderdetailxml";
  return item;
}

CapturedOrder capture(std::optional<std::string> itemcount, std::vector<CapturedItem> items) {
  CapturedOrder order;
  order.attrs["ordernumber"] = "42";
  if (itemcount) order.attrs["itemcount"] = *itemcount;
  order.items = std::move(items);
  return order;
}

struct Merger {
  OrderAccumulation accumulation;
  std::vector<CapturedOrder> operator()(CapturedOrder order, bool carryout = false) {
    std::vector<CapturedOrder> ready;
    merge_captured_order(std::move(order), carryout, accumulation, ready);
    return ready;
  }
  const std::vector<CapturedItem>& items() const { return accumulation.find("42")->items; }
};

std::vector<std::string> keys(const std::vector<CapturedItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.line_key);
  return out;
}

std::vector<std::string> descriptions(const std::vector<CapturedModifier>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.description);
  return out;
}

TEST(MergeRules, AModifierAndAnOptionOfTheSameTextStayTwoEntries) {
  std::vector<CapturedModifier> target{entry("Large", "named:M:0")};
  merge_modifier_lists(target, {entry("Large", "vimo:P:0", "option")});
  EXPECT_EQ(target.size(), 2u);
  merge_modifier_lists(target, {entry("Large", "vimo:M:1")});  // the same kind is absorbed
  EXPECT_EQ(target.size(), 2u);
}

// A row quantity below zero counts 0 in the pairing: it neither pairs outside the surplus nor
// makes room for further rows.
TEST(MergeRules, NegativeRowQuantitiesCountZeroInThePairing) {
  Merger merge;
  merge(capture("0", {line("d1", 9, "-2"), line("d2", 8)}));
  merge(capture("0", {row("r1", 9, 509, "-2"), row("r2", 8, 508)}), true);
  // r1 pairs with d1 (0 is within the surplus of 0); r2 (1) does not fit and stays a line.
  EXPECT_EQ(keys(merge.items()), (std::vector<std::string>{"d1", "d2", "r2"}));
}

// Rows that carry their order-detail id pair first, whatever their place among the rows.
TEST(MergeRules, RowsWithADetailIdPairBeforeTheOthers) {
  Merger merge;
  merge(capture(std::nullopt, {line("d", 9, "1", {entry("Doc", "named:M:0")})}));
  merge(capture(std::nullopt, {row("no id", 9, std::nullopt, "1", {entry("First", "vimo:M:0")}),
                               row("with id", 9, 77, "1", {entry("Second", "vimo:M:0")})}),
        true);
  ASSERT_EQ(keys(merge.items()), (std::vector<std::string>{"d", "no id"}));
  EXPECT_EQ(descriptions(merge.items()[0].modifications), (std::vector<std::string>{"Doc", "Second"}));
  // An id of 0 is no id: such a row waits for the second pass as well.
  Merger zero;
  zero(capture(std::nullopt, {line("d", 9)}));
  zero(capture(std::nullopt, {row("zero", 9, 0), row("with id", 9, 78)}), true);
  EXPECT_EQ(keys(zero.items()), (std::vector<std::string>{"d", "zero"}));
}

// In the add-on phase, with the added quantity already gathered, a capture of no more than the
// addition only lends its entries to the marked lines of the same product; it adds no line. (Merged
// captures end the phase as soon as the additions are there, so the entry is set up directly.)
TEST(MergeRules, AddOnCaptureWithTheAdditionsPresentOnlyLendsEntries) {
  Merger merge;
  merge(capture("2", {line("a", 1), line("b", 2)}));
  bool created = false;
  AccumulatedOrder& e = merge.accumulation.update("42", merge.accumulation.find("42")->attrs, created);
  e.items.push_back(line("x", 3));  // the same product, not an add-on line: absorbs nothing
  CapturedItem added = line("c|add-on|1", 3);
  added.attrs = {{"is_add_on_order", "Y"}, {"add_on_order_position", "1"}};
  e.items.push_back(added);
  e.rebuild_line_index();
  e.add_on_base_quantity = 2;
  e.add_on_item_count = 3;
  auto ready = merge(capture("3", {line("c again", 3, "1", {entry("Sauce", "named:M:0")})}));
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(keys(merge.items()), (std::vector<std::string>{"a", "b", "x", "c|add-on|1"}));
  EXPECT_TRUE(merge.items()[2].modifications.empty());
  EXPECT_EQ(descriptions(merge.items()[3].modifications), (std::vector<std::string>{"Sauce"}));
}

// When the newest document lines replace the gathered ones, the gathered lines' entries and
// add-on marks carry over to the line that stands for them (same key, or the same product).
TEST(MergeRules, NewDocumentLinesKeepTheGatheredEntriesAndMarks) {
  Merger merge;
  merge(capture("2", {line("a", 1, "1", {entry("Old", "named:M:0")}), line("b", 2)}));
  merge(capture("3", {line("c", 3, "1", {entry("Added", "named:M:0")})}));  // appended as add-on 1
  ASSERT_EQ(merge.items().at(2).line_key, "c|add-on|1");
  auto ready = merge(capture("3", {line("a", 1, "1", {entry("New", "named:M:1")}), line("b", 2),
                                   line("c2", 3, "1", {entry("Again", "named:M:1")})}));
  ASSERT_EQ(ready.size(), 1u);
  const auto& items = merge.items();
  ASSERT_EQ(keys(items), (std::vector<std::string>{"a", "b", "c2"}));
  EXPECT_EQ(descriptions(items[0].modifications), (std::vector<std::string>{"New", "Old"}));
  EXPECT_EQ(descriptions(items[2].modifications), (std::vector<std::string>{"Again", "Added"}));
  EXPECT_EQ(items[2].attrs.at("is_add_on_order"), "Y");
  EXPECT_EQ(items[2].attrs.at("add_on_order_position"), "1");
}

using testing::item;
using testing::order_doc;
using testing::ScanHarness;
using testing::vimo;

const std::string kRow = "1~501 2~0507 6~2 7~3.50";

// A carry-out section that comes after its order was merged takes the summary the accumulation
// holds for its key.
TEST(ScanRules, ALateCarryoutSectionTakesTheSummaryFromTheAccumulation) {
  ScanHarness h;
  EXPECT_EQ(h.scan(order_doc(R"(ordernumber="930" displayordernumber="5" ordertypecode="1")",
                             item(R"(menuname="Doc line")")))
                .queued,
            1u);
  EXPECT_EQ(h.scan(vimo("930", {kRow})).queued, 1u);
  auto orders = h.drain();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[1].attrs.at("displayordernumber"), "5");
  ASSERT_EQ(orders[1].items.size(), 2u);
  EXPECT_EQ(orders[1].items[1].menuname, "MenuDefinition 507");
  EXPECT_TRUE(h.state->carryout_details.empty());
}

// A carry-out section whose summary is not a counter order's is dropped with what waited for its
// key. (Only counter orders' summaries are kept, so the state is set up directly.)
TEST(ScanRules, ACarryoutSectionOfADineInOrWebOrderIsDropped) {
  ScanHarness h;
  h.state->waiting_summaries.store("940", {{"ordernumber", "940"}, {"ordertypecode", "0"}});
  bool created = false;
  h.state->accumulation.update("941", {{"ordernumber", "941"}, {"ordertypename", "Web Pickup"}}, created);
  EXPECT_EQ(h.scan(vimo("940", {kRow}) + vimo("941", {kRow})).queued, 0u);
  EXPECT_TRUE(h.drain().empty());
  EXPECT_TRUE(h.state->carryout_details.empty());
  EXPECT_TRUE(h.state->waiting_summaries.empty());
}

}  // namespace
}  // namespace monitor
