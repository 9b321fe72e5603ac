// The JSON forms of a captured line (raw item JSON and modifier objects) and the choice of one
// menu name among candidates.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "order_records/captured_records.h"
#include "order_records/json_text.h"

namespace monitor {

// One object per entry: description, kind, modifier_code, modifier_id (null when absent),
// price (string), quantity.
std::vector<JsonText> modifier_json(const std::vector<CapturedModifier>& list);

// {"attrs":{...},"is_add_on_order":bool,"modifications":[...]} in compact form.
std::string build_raw_item_json(const CapturedItem& item);

// The most frequent usable name (trimmed; empty names and "MenuDefinition ..." placeholders
// skipped); the first to appear wins a tie.
std::optional<std::string> distinct_menu_names(const std::vector<std::string>& candidates);

}  // namespace monitor
