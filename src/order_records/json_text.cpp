#include "order_records/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace monitor {

JsonText JsonText::boolean(bool value) {
  JsonText j;
  j.kind_ = Kind::Bool;
  j.bool_ = value;
  return j;
}

JsonText JsonText::integer(int64_t value) {
  JsonText j;
  j.kind_ = Kind::Int;
  j.int_ = value;
  return j;
}

JsonText JsonText::unsigned_integer(uint64_t value) {
  JsonText j;
  j.kind_ = Kind::Uint;
  j.uint_ = value;
  return j;
}

JsonText JsonText::number(double value) {
  JsonText j;
  j.kind_ = Kind::Double;
  j.double_ = value;
  return j;
}

JsonText JsonText::string(std::string_view value) {
  JsonText j;
  j.kind_ = Kind::String;
  j.text_ = std::string(value);
  return j;
}

JsonText JsonText::array() {
  JsonText j;
  j.kind_ = Kind::Array;
  return j;
}

JsonText JsonText::object() {
  JsonText j;
  j.kind_ = Kind::Object;
  return j;
}

JsonText& JsonText::push(JsonText element) {
  children_.push_back(std::move(element));
  return *this;
}

JsonText& JsonText::set(std::string_view name, JsonText value) {
  // Duplicates are resolved when the object is written (the last one set wins), which keeps
  // building an object of n members O(n log n).
  names_.emplace_back(name);
  children_.push_back(std::move(value));
  return *this;
}

std::string JsonText::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

void JsonText::dump_to(std::string& out) const {
  switch (kind_) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += bool_ ? "true" : "false"; return;
    case Kind::Int: out += std::to_string(int_); return;
    case Kind::Uint: out += std::to_string(uint_); return;
    case Kind::Double: out += format_json_number(double_); return;
    case Kind::String: append_json_string(out, text_); return;
    case Kind::Array:
      out += '[';
      for (size_t i = 0; i < children_.size(); ++i) {
        if (i) out += ',';
        children_[i].dump_to(out);
      }
      out += ']';
      return;
    case Kind::Object: {
      // std::string compares as unsigned bytes, which is the order the texts require.
      std::vector<size_t> order(names_.size());
      std::iota(order.begin(), order.end(), size_t{0});
      std::stable_sort(order.begin(), order.end(),
                       [&](size_t a, size_t b) { return names_[a] < names_[b]; });
      out += '{';
      bool first = true;
      for (size_t k = 0; k < order.size(); ++k) {
        if (k + 1 < order.size() && names_[order[k + 1]] == names_[order[k]]) continue;
        if (!first) out += ',';
        first = false;
        append_json_string(out, names_[order[k]]);
        out += ':';
        children_[order[k]].dump_to(out);
      }
      out += '}';
      return;
    }
  }
}

void append_json_string(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string format_json_number(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits, read back out of the scientific form "d.ddde±XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  double magnitude = std::fabs(value);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    if (exponent >= 0) {
      size_t int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

}  // namespace monitor
