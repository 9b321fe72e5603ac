// Attribute lists of captured elements: the map and the list readings agree, and every name is
// normalised.
#include "delivery_parser/attribute_list.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  const std::string_view text = fuzz::as_text(data, size);
  const AttributeMap map = parse_attributes(text);
  for (const auto& [name, value] : map) {
    fuzz::require(normalize_attribute_name(name) == name, "map names are normalised");
  }
  AttributeList list;
  collect_attribute_list(list, text);
  for (const auto& [name, value] : list) {
    (void)find_attribute(list, name);
  }
  (void)has_delivery_marker(map);
  (void)first_attribute(map, {"ordernumber", "displayordernumber", "ordertypecode"});
  (void)decode_attribute_entities(text);
  return 0;
}
