// Order-type tests over an order's summary attributes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "order_records/attribute_map.h"
#include "order_records/captured_records.h"

namespace monitor {

// The ordertypename value, trimmed, A-Z lowered; empty when absent.
std::string order_type_name(const AttributeMap& attrs);

// True when the order is neither dine-in nor web (the orders that are saved).
bool is_counter_order(const AttributeMap& attrs);

// The capture path's delivery test: ordertypecode (trimmed) "2" or "21"; without one of these
// codes, whether order_type_name contains "delivery".
bool is_delivery_order(const AttributeMap& attrs);
inline bool is_delivery_order(const CapturedOrder& order) { return is_delivery_order(order.attrs); }

// The POS's label of an order-type code compared as text ("2" gives "Delivery"); none for the
// codes it has no label for.
std::optional<std::string_view> order_type_label(std::string_view code);

}  // namespace monitor
