// Encoding of what the stand-in sends: result sets, errors, DONE tokens and the login answer.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/text.h"

#include "support/mssql/tds_codec.h"
#include "support/tds/tds_stand_in.h"
#include "support/tds/tds_wire.h"

namespace monitor::testing::mssql {

using tds::put_b_varchar;
using tds::put_le16;
using tds::put_le32;
using tds::put_le64;
using tds::put_us_varchar;

namespace {

// SQL_Latin1_General_CP1_CI_AS: LCID 0x0409, case- and accent-insensitive flags, sort id 52.
const std::string kCollation("\x09\x04\xD0\x00\x34", 5);

enum : std::uint8_t {
  kIntN = 0x26,
  kBitN = 0x68,
  kFloatN = 0x6D,
  kMoneyN = 0x6E,
  kDateTimeN = 0x6F,
  kDecimalN = 0x6A,
  kDateN = 0x28,
  kDateTime2N = 0x2A,
  kGuid = 0x24,
  kBigVarChar = 0xA7,
  kNVarChar = 0xE7,
};

struct Civil {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint64_t fraction = 0;  // in units of 10^-7 s
};

// Days of a civil date from an epoch (proleptic Gregorian).
std::int64_t days_since(std::chrono::sys_days epoch, const Civil& c) {
  using namespace std::chrono;
  const year_month_day date{year{c.year}, month{static_cast<unsigned>(c.month)}, day{static_cast<unsigned>(c.day)}};
  return (sys_days{date} - epoch).count();
}

Result<Civil> parse_civil(const std::string& text) {
  Civil c;
  char fraction[16] = "";
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%15[0-9]", &c.year, &c.month, &c.day, &c.hour,
                            &c.minute, &c.second, fraction);
  if (n != 3 && n != 6 && n != 7) return Error("not a date or date-time: " + text);
  std::string digits(fraction);
  digits.resize(7, '0');
  c.fraction = std::stoull(digits);
  return c;
}

Result<std::int64_t> scaled_integer(const std::string& text, int scale) {
  std::string_view t = text;
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  std::string digits;
  int decimals = -1;
  for (char ch : t) {
    if (ch == '.' && decimals < 0) {
      decimals = 0;
    } else if (ch >= '0' && ch <= '9') {
      if (decimals >= scale) continue;  // cut further decimals
      digits.push_back(ch);
      if (decimals >= 0) ++decimals;
    } else {
      return Error("not a number: " + text);
    }
  }
  for (int i = std::max(decimals, 0); i < scale; ++i) digits.push_back('0');
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return Error("not a number: " + text);
  return negative ? -v : v;
}

// Windows-1252 for the code points it has; '?' for the rest.
std::string cp1252(std::string_view utf8) {
  static constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                         0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = next_code_point(utf8, pos);
    char byte = '?';
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      byte = static_cast<char>(cp);
    } else {
      for (int i = 0; i < 32; ++i) {
        if (kHigh[i] != 0 && kHigh[i] == cp) byte = static_cast<char>(0x80 + i);
      }
    }
    out.push_back(byte);
  }
  return out;
}

int decimal_bytes(int precision) { return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17; }
int time_bytes(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

Error cell_error(const Column& column, const char* wanted) {
  return Error("stand-in: the cell of column " + column.name + " must be " + wanted);
}

void put_type_info(std::string& s, const Column& c) {
  switch (c.type) {
    case ColumnType::kBit: s += {static_cast<char>(kBitN), 1}; break;
    case ColumnType::kTinyInt: s += {static_cast<char>(kIntN), 1}; break;
    case ColumnType::kSmallInt: s += {static_cast<char>(kIntN), 2}; break;
    case ColumnType::kInt: s += {static_cast<char>(kIntN), 4}; break;
    case ColumnType::kBigInt: s += {static_cast<char>(kIntN), 8}; break;
    case ColumnType::kReal: s += {static_cast<char>(kFloatN), 4}; break;
    case ColumnType::kFloat: s += {static_cast<char>(kFloatN), 8}; break;
    case ColumnType::kMoney: s += {static_cast<char>(kMoneyN), 8}; break;
    case ColumnType::kDateTime: s += {static_cast<char>(kDateTimeN), 8}; break;
    case ColumnType::kDecimal:
      s += {static_cast<char>(kDecimalN), static_cast<char>(decimal_bytes(c.precision)), static_cast<char>(c.precision),
            static_cast<char>(c.scale)};
      break;
    case ColumnType::kDate: s.push_back(static_cast<char>(kDateN)); break;
    case ColumnType::kDateTime2: s += {static_cast<char>(kDateTime2N), static_cast<char>(c.scale)}; break;
    case ColumnType::kUniqueIdentifier: s += {static_cast<char>(kGuid), 16}; break;
    case ColumnType::kVarChar:
      s.push_back(static_cast<char>(kBigVarChar));
      put_le16(s, static_cast<std::uint16_t>(c.length));
      s += kCollation;
      break;
    case ColumnType::kNVarChar:
      s.push_back(static_cast<char>(kNVarChar));
      put_le16(s, static_cast<std::uint16_t>(c.length * 2));
      s += kCollation;
      break;
    case ColumnType::kNVarCharMax:
      s.push_back(static_cast<char>(kNVarChar));
      put_le16(s, 0xFFFF);
      s += kCollation;
      break;
  }
}

// Appends the little-endian bytes of v, `n` of them.
void put_le(std::string& s, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0));
}

void put_null(std::string& s, const Column& c) {
  switch (c.type) {
    case ColumnType::kVarChar:
    case ColumnType::kNVarChar: put_le16(s, 0xFFFF); break;
    case ColumnType::kNVarCharMax: put_le64(s, ~std::uint64_t{0}); break;
    default: s.push_back(0); break;
  }
}

int integer_width(ColumnType type) {
  switch (type) {
    case ColumnType::kBit:
    case ColumnType::kTinyInt: return 1;
    case ColumnType::kSmallInt: return 2;
    case ColumnType::kInt: return 4;
    default: return 8;
  }
}

Status put_date_time(std::string& s, const Column& c, const std::string& text) {
  auto t = parse_civil(text);
  if (!t) return std::move(t).error();
  const std::int64_t days = days_since(kDateEpoch, *t);
  const std::uint64_t seconds = t->hour * 3600ull + t->minute * 60ull + t->second;
  if (c.type == ColumnType::kDate) {
    s.push_back(3);
    put_le(s, static_cast<std::uint64_t>(days), 3);
  } else if (c.type == ColumnType::kDateTime) {
    s.push_back(8);
    put_le32(s, static_cast<std::uint32_t>(days_since(kDateTimeEpoch, *t)));
    put_le32(s, static_cast<std::uint32_t>(seconds * 300 + (t->fraction * 300 + 5000000) / 10000000));
  } else {
    std::uint64_t units = seconds * 10000000 + t->fraction;
    for (int i = c.scale; i < 7; ++i) units /= 10;
    const int tb = time_bytes(c.scale);
    s.push_back(static_cast<char>(tb + 3));
    put_le(s, units, tb);
    put_le(s, static_cast<std::uint64_t>(days), 3);
  }
  return ok_status();
}

Status put_guid(std::string& s, const Column& c, const std::string& text) {
  std::string b;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-') continue;
    if (i + 1 >= text.size()) return cell_error(c, "a GUID text");
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    if (ec != std::errc() || end != text.data() + i + 2) return cell_error(c, "a GUID text");
    b.push_back(static_cast<char>(v));
    ++i;
  }
  if (b.size() != 16) return cell_error(c, "a GUID text");
  s.push_back(16);
  s += {b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6]};
  s += b.substr(8);
  return ok_status();
}

void put_nvarchar(std::string& s, const Column& c, const std::string& units) {
  if (c.type == ColumnType::kNVarChar) {
    put_le16(s, static_cast<std::uint16_t>(units.size()));
    s += units;
    return;
  }
  put_le64(s, units.size());
  constexpr std::size_t kChunk = 8000;
  for (std::size_t at = 0; at < units.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, units.size() - at);
    put_le32(s, static_cast<std::uint32_t>(n));
    s.append(units, at, n);
  }
  put_le32(s, 0);  // the chunk terminator
}

Status put_cell(std::string& s, const Column& c, const Cell& cell) {
  if (std::holds_alternative<std::monostate>(cell)) {
    put_null(s, c);
    return ok_status();
  }
  const auto* integer = std::get_if<std::int64_t>(&cell);
  const auto* floating = std::get_if<double>(&cell);
  const auto* text = std::get_if<std::string>(&cell);
  const auto* raw = std::get_if<Utf16Bytes>(&cell);
  switch (c.type) {
    case ColumnType::kBit:
    case ColumnType::kTinyInt:
    case ColumnType::kSmallInt:
    case ColumnType::kInt:
    case ColumnType::kBigInt: {
      if (!integer) return cell_error(c, "an integer");
      const int width = integer_width(c.type);
      s.push_back(static_cast<char>(width));
      put_le(s, static_cast<std::uint64_t>(*integer), width);
      return ok_status();
    }
    case ColumnType::kReal:
    case ColumnType::kFloat: {
      if (!integer && !floating) return cell_error(c, "a number");
      const double v = floating ? *floating : static_cast<double>(*integer);
      if (c.type == ColumnType::kReal) {
        const float f = static_cast<float>(v);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        s.push_back(4);
        put_le32(s, bits);
      } else {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        s.push_back(8);
        put_le64(s, bits);
      }
      return ok_status();
    }
    case ColumnType::kNVarChar:
    case ColumnType::kNVarCharMax:
      if (!text && !raw) return cell_error(c, "text");
      put_nvarchar(s, c, raw ? raw->bytes : tds::utf16le(*text));
      return ok_status();
    default:
      break;
  }
  if (!text) return cell_error(c, "text");
  switch (c.type) {
    case ColumnType::kDecimal:
    case ColumnType::kMoney: {
      auto v = scaled_integer(*text, c.type == ColumnType::kMoney ? 4 : c.scale);
      if (!v) return std::move(v).error();
      if (c.type == ColumnType::kMoney) {
        const auto bits = static_cast<std::uint64_t>(*v);
        s.push_back(8);
        put_le32(s, static_cast<std::uint32_t>(bits >> 32));
        put_le32(s, static_cast<std::uint32_t>(bits));
      } else {
        const int n = decimal_bytes(c.precision);
        s.push_back(static_cast<char>(n));
        s.push_back(*v < 0 ? 0 : 1);
        const auto magnitude = static_cast<std::uint64_t>(*v < 0 ? -*v : *v);
        put_le(s, magnitude, n - 1);
      }
      return ok_status();
    }
    case ColumnType::kDate:
    case ColumnType::kDateTime:
    case ColumnType::kDateTime2: return put_date_time(s, c, *text);
    case ColumnType::kUniqueIdentifier: return put_guid(s, c, *text);
    case ColumnType::kVarChar: {
      const std::string bytes = cp1252(*text);
      put_le16(s, static_cast<std::uint16_t>(bytes.size()));
      s += bytes;
      return ok_status();
    }
    default: return cell_error(c, "of a known type");
  }
}

}  // namespace

std::string encode_done(std::uint8_t token, std::uint16_t status, std::uint64_t rows) {
  std::string t(1, static_cast<char>(token));
  put_le16(t, status);
  put_le16(t, 0xC1);  // current command: SELECT
  put_le64(t, rows);
  return t;
}

std::string encode_error(const ServerError& error) {
  std::string body;
  put_le32(body, static_cast<std::uint32_t>(error.number));
  body.push_back(static_cast<char>(error.state));
  body.push_back(static_cast<char>(error.severity));
  put_us_varchar(body, error.message);
  put_b_varchar(body, "STANDIN");
  put_b_varchar(body, "");
  put_le32(body, 1);  // line number
  std::string t(1, '\xAA');
  put_le16(t, static_cast<std::uint16_t>(body.size()));
  return t + body;
}

std::string encode_return_status(std::int32_t status) {
  std::string t(1, '\x79');
  put_le32(t, static_cast<std::uint32_t>(status));
  return t;
}

std::string encode_column_metadata(const std::vector<Column>& columns) {
  std::string s(1, '\x81');
  put_le16(s, static_cast<std::uint16_t>(columns.size()));
  for (const Column& c : columns) {
    put_le32(s, 0);       // user type
    put_le16(s, 0x0001);  // nullable
    put_type_info(s, c);
    put_b_varchar(s, c.name);
  }
  return s;
}

Result<std::string> encode_row(const std::vector<Column>& columns, const std::vector<Cell>& cells) {
  if (cells.size() != columns.size()) return Error("stand-in: a row has another number of cells than columns");
  std::string s(1, '\xD1');
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (Status st = put_cell(s, columns[i], cells[i]); !st) return std::move(st).error();
  }
  return s;
}

std::string encode_login_accepted(const std::string& database, std::uint32_t tds_version) {
  auto envchange = [](std::uint8_t type, const std::string& body) {
    std::string t(1, '\xE3');
    put_le16(t, static_cast<std::uint16_t>(body.size() + 1));
    t.push_back(static_cast<char>(type));
    return t + body;
  };
  std::string db;
  put_b_varchar(db, database);
  put_b_varchar(db, "master");
  std::string collation(1, static_cast<char>(kCollation.size()));
  collation += kCollation;
  collation.push_back(0);
  std::string packet;
  put_b_varchar(packet, std::to_string(tds::kPacketSize));
  put_b_varchar(packet, std::to_string(tds::kPacketSize));
  return envchange(1, db) + envchange(7, collation) + tds::login_ack_token(tds_version) + envchange(4, packet) +
         encode_done(0xFD, 0, 0);
}

}  // namespace monitor::testing::mssql
