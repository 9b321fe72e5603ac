// The attribute map of a captured element: normalised attribute name (lower case, without
// underscores and hyphens) to its decoded value text. Names set by the program itself keep
// their underscores (for example `is_add_on_order`). Iteration order is unspecified.
#pragma once

#include <string>
#include <unordered_map>

namespace monitor {

using AttributeMap = std::unordered_map<std::string, std::string>;

}  // namespace monitor
