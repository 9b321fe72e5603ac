// An exact compact JSON writer for texts whose bytes are a contract: object members are always
// written in ascending byte order of their names, strings with a fixed escape set, numbers in
// the shortest round-trip form (3.0, 1.5, 1e16, 1.5e-7; NaN and infinities as null).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace monitor {

class JsonText {
 public:
  JsonText() = default;  // null
  static JsonText null() { return JsonText(); }
  static JsonText boolean(bool value);
  static JsonText integer(int64_t value);
  static JsonText unsigned_integer(uint64_t value);
  static JsonText number(double value);
  static JsonText string(std::string_view value);
  static JsonText array();
  static JsonText object();

  // Appends an element to an array.
  JsonText& push(JsonText element);
  // Sets an object member, replacing one of the same name.
  JsonText& set(std::string_view name, JsonText value);

  std::string dump() const;
  void dump_to(std::string& out) const;

 private:
  enum class Kind { Null, Bool, Int, Uint, Double, String, Array, Object };
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double double_ = 0;
  std::string text_;                   // string value
  std::vector<std::string> names_;     // object member names, parallel to children_
  std::vector<JsonText> children_;     // array elements or object member values
};

// Appends a JSON string literal: '"' and '\' escaped, \b \t \n \f \r, other controls as \u00XX,
// everything else (slash and non-ASCII included) as it is.
void append_json_string(std::string& out, std::string_view text);
// The number form described above; "null" for NaN and infinities.
std::string format_json_number(double value);

}  // namespace monitor
