// The compact carry-out text: <vimo> sections holding an <o> order row, <d> detail rows and
// <m>/<p> modifier and option rows, each row a list of numbered fields "N~value".
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace monitor {

// Field number (digits as written, leading zeros kept) to value (trimmed and unquoted).
using FieldMap = std::unordered_map<std::string, std::string>;

struct CarryoutPart {
  std::string kind;  // "M" or "P"
  FieldMap fields;   // never empty
};

struct CarryoutRow {
  FieldMap fields;                  // never empty
  std::vector<CarryoutPart> parts;  // the m/p rows after this d row, before the next one
};

struct CarryoutRecord {
  std::string key;                  // the order number: field 1 of the first o row, digits only
  std::vector<CarryoutRow> details;  // the d rows, in text order
  std::vector<CarryoutPart> parts;   // m/p rows before the first d row
};

// Inner texts of every "<name>" ... next "</name>" pair (ASCII case-insensitive, no nesting),
// as views of text.
std::vector<std::string_view> tag_sections(std::string_view text, std::string_view name);

// The numbered fields of one row; a later field of the same number replaces the earlier one.
FieldMap parse_tilde_fields(std::string_view text);

// Every vimo section with a numeric order number and at least one detail row, in text order.
// Linear in the text length.
std::vector<CarryoutRecord> parse_carryout_text(std::string_view text);

// The same, but each record's detail rows end with its max_live_rows-th live row (one whose field
// "12" is not "1", "y" or "Y") and that row's m/p rows; later rows of the section are not read.
// A record whose rows are all read is the same as above; the records and keys are always the same.
std::vector<CarryoutRecord> parse_carryout_text(std::string_view text, size_t max_live_rows);

}  // namespace monitor
