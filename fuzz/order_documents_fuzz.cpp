// Order documents and the merge: the input is a sequence of captures separated by "\n--\n"; each is
// parsed and folded into one day's accumulation, as repeated captures of the same orders are. The
// accumulation stays within its bounds, and the JSON texts stored with each ready order parse.
#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "order_records/item_json.h"
#include "pos_capture/capture_validation.h"
#include "pos_capture/order_document_parser.h"
#include "pos_capture/order_merge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  std::string_view rest = fuzz::as_text(data, size);
  OrderAccumulation accumulation(64);
  std::vector<CapturedOrder> ready;
  bool carryout = false;
  while (!rest.empty()) {
    const std::size_t cut = rest.find("\n--\n");
    const std::string_view capture = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 4);
    for (CapturedOrder& order : parse_order_documents(capture)) {
      merge_captured_order(std::move(order), carryout, accumulation, ready);
    }
    carryout = !carryout;
  }
  fuzz::require(accumulation.size() <= 64, "the accumulation keeps its capacity");
  for (const CapturedOrder& order : ready) {
    fuzz::require(order.items.size() <= kMaxOrderLines, "an order keeps its line bound");
    fuzz::require(nlohmann::json::accept(build_capture_validation(order)), "the validation is JSON");
    for (const CapturedItem& item : order.items) {
      fuzz::require(item.modifications.size() <= kMaxLineEntries, "a line keeps its entry bound");
      fuzz::require(nlohmann::json::accept(build_raw_item_json(item)), "the raw item is JSON");
    }
  }
  return 0;
}
