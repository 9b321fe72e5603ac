#include "monitor/source_deletion.h"

#include "monitor/mirror_text.h"

namespace monitor {

Result<OrderNumberSet> process_missing_orders(MirrorContext& m, std::span<const std::string> order_numbers,
                                              bool record_sync_events) {
  OrderNumberSet unsettled;
  for (const std::string& text : order_numbers) {
    auto number = parse_order_number(text);
    if (!number) return std::move(number).error().context("failed to parse missing-window order " + text);
    auto status = fetch_order_status(m.session, *number);
    if (!status) return std::move(status).error();
    if (!*status) continue;  // absent: the deletion check comes with the reconciliation work
    const std::string one[] = {text};
    auto report = sync_orders(m, one, record_sync_events, nullptr);
    if (!report) return std::move(report).error();
    if (!report->synced.contains(text)) {
      const std::string message =
          "Order " + std::to_string(*number) + " still exists in MSSQL but was not ready to refresh";
      m.failures.record_once(text, "message:" + message, message);
      unsettled.insert(text);
    }
  }
  return unsettled;
}

Status poll_pending_source_deletions(MirrorContext&) { return ok_status(); }

}  // namespace monitor
