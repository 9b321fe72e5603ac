#include "monitor/previous_day.h"

#include "monitor/web_deliveries.h"

namespace monitor {

Result<PreviousDayState> run_previous_day_repair(MirrorContext& m, BusinessDay current_day) {
  const auto days = date::sys_days(current_day);
  if (current_day == BusinessDay(date::year::min() / date::January / 1)) return no_previous_day_error(current_day);
  PreviousDayState state;
  state.day = BusinessDay(days - date::days{1});
  state.delivery_window = eastern_day_local_range(state.day);
  if (Status s = repair_previous_delivery_day(m, state); !s) return std::move(s).error();
  return state;
}

Status repair_previous_delivery_day(MirrorContext&, PreviousDayState&) { return ok_status(); }

}  // namespace monitor
