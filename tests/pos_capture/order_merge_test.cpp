// The merge as sequences of captures of one order.
#include "pos_capture/order_merge.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

CapturedModifier entry(std::string description, std::string source_key, std::optional<int32_t> id = std::nullopt,
                       std::string code = "", std::string price = "", uint32_t quantity = 1) {
  return CapturedModifier{id, std::move(code), std::move(description), std::move(price), quantity, "modifier",
                          std::move(source_key)};
}

CapturedItem line(std::string key, int32_t menudefinitionid, std::string quantity = "1", std::string price = "2.00",
                  std::vector<CapturedModifier> modifications = {}) {
  CapturedItem item;
  item.menudefinitionid = menudefinitionid;
  item.menuname = "Item " + std::to_string(menudefinitionid);
  item.quantity = std::move(quantity);
  item.price = price;
  item.total_price = price;
  item.modifications = std::move(modifications);
  item.line_key = std::move(key);
  return item;
}

CapturedItem row(std::string key, int32_t menudefinitionid, std::string quantity = "1",
                 std::vector<CapturedModifier> modifications = {}) {
  CapturedItem item = line(std::move(key), menudefinitionid, std::move(quantity), "2.00", std::move(modifications));
  item.orderdetailid = 500 + menudefinitionid;
  item.attrs["source"] = "putorderdetailxml";
  return item;
}

CapturedOrder capture(std::optional<std::string> itemcount, std::vector<CapturedItem> items,
                      std::vector<CapturedModifier> detail = {}) {
  CapturedOrder order;
  order.attrs["ordernumber"] = "42";
  if (itemcount) order.attrs["itemcount"] = *itemcount;
  order.items = std::move(items);
  order.detail_modifications = std::move(detail);
  return order;
}

struct Merger {
  OrderAccumulation accumulation;
  // Merges one capture; returns the ready orders it produced.
  std::vector<CapturedOrder> operator()(CapturedOrder order, bool carryout = false) {
    std::vector<CapturedOrder> ready;
    merge_captured_order(std::move(order), carryout, accumulation, ready);
    return ready;
  }
  const AccumulatedOrder& entry() const { return *accumulation.find("42"); }
};

std::vector<std::string> descriptions(const std::vector<CapturedModifier>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.description + "x" + std::to_string(m.quantity));
  return out;
}

TEST(MergeCapturedOrder, ReadyOnlyWhenTheAccumulatedStateChanges) {
  Merger merge;
  const CapturedOrder first = capture("2", {line("a", 1), line("b", 2)});
  EXPECT_EQ(merge(first).size(), 1u);
  EXPECT_TRUE(merge(first).empty());
  CapturedOrder status = capture("2", {});
  status.attrs["status"] = "4";
  auto ready = merge(status);  // only the summary changed: the gathered lines go with it
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].items.size(), 2u);
  EXPECT_EQ(ready[0].attrs.at("status"), "4");
  // Rows seen again without the carry-out flag are upserted by key: no change, no ready order.
  Merger rows;
  EXPECT_EQ(rows(capture(std::nullopt, {row("r1", 1), row("r2", 2)})).size(), 1u);
  EXPECT_TRUE(rows(capture(std::nullopt, {row("r2", 2)})).empty());
  EXPECT_EQ(rows(capture(std::nullopt, {row("r3", 3)})).at(0).items.size(), 3u);
}

TEST(MergeCapturedOrder, AnAddOnCaptureAppendsMarkedLinesAndEndsThePhase) {
  Merger merge;
  merge(capture("2", {line("a", 1), line("b", 2)}));
  auto ready = merge(capture("3", {line("c", 3)}));
  ASSERT_EQ(ready.size(), 1u);
  const auto& items = ready[0].items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].line_key, "c|add-on|1");
  EXPECT_EQ(items[2].attrs.at("is_add_on_order"), "Y");
  EXPECT_EQ(items[2].attrs.at("add_on_order_position"), "1");
  EXPECT_FALSE(items[0].attrs.contains("is_add_on_order"));
  EXPECT_FALSE(merge.entry().add_on_item_count);  // quantity 3 reached
}

TEST(MergeCapturedOrder, TheWholeOrderAgainAddsOnlyTheNewLine) {
  Merger merge;
  merge(capture("2", {line("a", 1, "1", "2.00", {entry("Old", "named:M:0")}), line("b", 2)}));
  auto ready = merge(capture("3", {line("a2", 1, "1", "2.00", {entry("New", "named:M:1")}), line("b2", 2),
                                   line("c2", 3)}));
  ASSERT_EQ(ready.size(), 1u);
  const auto& items = ready[0].items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].line_key, "a");  // the known lines keep their own fields
  EXPECT_EQ(descriptions(items[0].modifications), (std::vector<std::string>{"Oldx1", "Newx1"}));
  EXPECT_EQ(items[1].line_key, "b");
  EXPECT_EQ(items[2].line_key, "c2|add-on|1");
}

TEST(MergeCapturedOrder, ALowerItemCountEndsTheAddOnPhase) {
  Merger merge;
  merge(capture("2", {line("a", 1), line("b", 2)}));
  merge(capture("4", {line("c", 3)}));
  EXPECT_EQ(merge.entry().add_on_base_quantity, 2.0);
  EXPECT_EQ(merge.entry().add_on_item_count, 4.0);
  merge(capture("3", {}));
  EXPECT_FALSE(merge.entry().add_on_base_quantity);
  EXPECT_FALSE(merge.entry().add_on_item_count);
}

TEST(MergeCapturedOrder, DetailModificationsAreReplacedByCarryoutCapturesOnly) {
  Merger merge;
  merge(capture(std::nullopt, {row("r1", 1)}, {entry("Extra", "vimo:M:0")}), true);
  EXPECT_TRUE(merge(capture(std::nullopt, {row("r1", 1)}, {})).empty());  // kept
  EXPECT_EQ(merge.entry().detail_modifications.size(), 1u);
  auto ready = merge(capture(std::nullopt, {row("r1", 1)}, {}), true);  // replaced by the empty list
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_TRUE(ready[0].detail_modifications.empty());
}

TEST(MergeCapturedOrder, RowsPairWithDocumentLinesOnlyWithinTheSurplus) {
  struct Case {
    const char* name;
    std::string quantity;
    std::optional<std::string> itemcount;
    std::size_t lines;
  } cases[] = {
      {"item count 1: one line seen twice", "1", "1", 1},
      {"item count 2: two lines", "1", "2", 2},
      {"unreadable quantity counts 1", "abc", "1", 2},
      {"no item count: unbounded surplus", "abc", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Merger merge;
    merge(capture(c.itemcount, {line("d", 9, c.quantity, "2.00", {entry("Doc mod", "named:M:0")})}));
    auto ready = merge(capture(c.itemcount, {row("r", 9, c.quantity, {entry("Row mod", "vimo:M:0")})}), true);
    ASSERT_EQ(ready.size(), 1u);
    ASSERT_EQ(ready[0].items.size(), c.lines);
    if (c.lines == 1) {
      EXPECT_EQ(descriptions(ready[0].items[0].modifications), (std::vector<std::string>{"Doc modx1", "Row modx1"}));
    }
  }
}

TEST(MergeCapturedOrder, AnOrderStopsGrowingAtItsBounds) {
  auto lines = [](int from, int count, bool rows) {
    std::vector<CapturedItem> out;
    for (int i = from; i < from + count; ++i) out.push_back(rows ? row("r" + std::to_string(i), i) : line(std::to_string(i), i));
    return out;
  };
  const int bound = static_cast<int>(kMaxOrderLines);
  {
    SCOPED_TRACE("document lines upserted by key");
    Merger merge;
    ASSERT_EQ(merge(capture("1", lines(0, bound + 5, false))).at(0).items.size(), kMaxOrderLines);
    EXPECT_EQ(merge.entry().items.back().line_key, std::to_string(bound - 1));
    EXPECT_TRUE(merge(capture("1", lines(bound + 10, 3, false))).empty());  // new keys, no room
    EXPECT_EQ(merge.entry().items.size(), kMaxOrderLines);
  }
  {
    SCOPED_TRACE("rows upserted by key");
    Merger merge;
    merge(capture(std::nullopt, lines(0, bound - 1, true)));
    EXPECT_EQ(merge(capture(std::nullopt, lines(bound, 3, true))).at(0).items.size(), kMaxOrderLines);
    EXPECT_EQ(merge.entry().line_index.size(), kMaxOrderLines);
  }
  {
    SCOPED_TRACE("entries of one line");
    std::vector<CapturedModifier> target, incoming;
    for (std::size_t i = 0; i < kMaxLineEntries + 3; ++i)
      (i < kMaxLineEntries ? target : incoming).push_back(entry("E" + std::to_string(i), "named:M:" + std::to_string(i)));
    incoming.push_back(target[0]);
    incoming.back().quantity = 4;
    merge_modifier_lists(target, incoming);
    EXPECT_EQ(target.size(), kMaxLineEntries);
    EXPECT_EQ(target[0].quantity, 4u);  // entries already there still absorb
  }
}

TEST(MergeModifierLists, IdentityPriceKindAndSourceKeysDecide) {
  struct Case {
    const char* name;
    std::vector<CapturedModifier> target, incoming;
    std::vector<std::string> expected;
  } cases[] = {
      {"same text twice in one source stays two",
       {entry("Cheese", "named:M:0"), entry("Cheese", "named:M:1")},
       {entry("Cheese", "named:M:0"), entry("Cheese", "named:M:1")},
       {"Cheesex1", "Cheesex1"}},
      {"another source is absorbed by the first",
       {entry("Cheese", "named:M:0"), entry("Cheese", "named:M:1")},
       {entry("Cheese:", "vimo:M:3", std::nullopt, "", "", 2)},
       {"Cheesex2", "Cheesex1"}},
      {"same source word, other key: separate",
       {entry("Cheese", "named:M:0")}, {entry("Cheese", "named:M:5")}, {"Cheesex1", "Cheesex1"}},
      {"ids below 6 never identify",
       {entry("A", "named:M:0", 5)}, {entry("B", "vimo:M:0", 5)}, {"Ax1", "Bx1"}},
      {"ids from 6 with equal codes identify",
       {entry("A", "named:M:0", 7, "N")}, {entry("B", "vimo:M:0", 7, "N")}, {"Ax1"}},
      {"ids from 6 with other codes do not",
       {entry("A", "named:M:0", 7, "N")}, {entry("B", "vimo:M:0", 7, "A")}, {"Ax1", "Bx1"}},
      {"another price: separate",
       {entry("Cheese", "named:M:0", std::nullopt, "", "1.00")}, {entry("Cheese", "vimo:M:0")}, {"Cheesex1", "Cheesex1"}},
      {"incoming text is cleaned",
       {}, {entry("Bacon [M#12]", "vimo:M:0")}, {"Baconx1"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    merge_modifier_lists(c.target, c.incoming);
    EXPECT_EQ(descriptions(c.target), c.expected);
  }
}

TEST(MergeModifierLists, AbsorbedEntryTakesMissingIdCodeAndKey) {
  std::vector<CapturedModifier> target{entry("Onion", "")};
  merge_modifier_lists(target, {entry("Onion", "vimo:M:2", 33, "N", "", 3)});
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(target[0].modifier_id, 33);
  EXPECT_EQ(target[0].modifier_code, "N");
  EXPECT_EQ(target[0].source_key, "vimo:M:2");
  EXPECT_EQ(target[0].quantity, 3u);
}

TEST(MergeItemLists, MatchesByDetailIdOrByProductQuantityAndPrice) {
  CapturedItem marked = line("old", 5);
  marked.orderdetailid = 7;
  marked.attrs["is_add_on_order"] = "Y";
  marked.attrs["add_on_order_position"] = "2";
  marked.modifications = {entry("Kept", "named:M:0")};
  CapturedItem zero = line("zero", 5);
  zero.orderdetailid = 0;

  CapturedItem by_id = line("new", 8, "1", "9.99");
  by_id.orderdetailid = 7;
  auto merged = merge_item_lists({marked}, {by_id}, false);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].line_key, "new");  // the incoming fields win
  EXPECT_EQ(merged[0].attrs.at("add_on_order_position"), "2");
  EXPECT_EQ(descriptions(merged[0].modifications), (std::vector<std::string>{"Keptx1"}));

  CapturedItem other_zero = line("z2", 6);
  other_zero.orderdetailid = 0;  // id 0 matches only by product, quantity and price
  EXPECT_EQ(merge_item_lists({zero}, {other_zero}, true).size(), 2u);
  EXPECT_EQ(merge_item_lists({zero}, {other_zero}, false).size(), 1u);
  CapturedItem same_product = line("z3", 5, "1.0004", "$2");
  same_product.orderdetailid = 0;
  auto by_product = merge_item_lists({zero}, {same_product}, true);
  ASSERT_EQ(by_product.size(), 1u);
  EXPECT_EQ(by_product[0].line_key, "z3");
}

TEST(OrderAccumulation, ForgetsTheLeastRecentlyUpdatedEntryWhenFull) {
  OrderAccumulation accumulation(2);
  bool created = false;
  accumulation.update("a", {}, created);
  accumulation.update("b", {}, created);
  accumulation.update("a", {}, created);
  EXPECT_FALSE(created);
  accumulation.find("b");  // a look-up is no update
  accumulation.update("c", {}, created);
  EXPECT_TRUE(created);
  EXPECT_EQ(accumulation.size(), 2u);
  EXPECT_TRUE(accumulation.find("a"));
  EXPECT_FALSE(accumulation.find("b"));
  EXPECT_EQ(accumulation.evictions(), 1u);
  accumulation.clear();
  EXPECT_EQ(accumulation.evictions(), 0u);
  EXPECT_EQ(accumulation.size(), 0u);
}

}  // namespace
}  // namespace monitor
