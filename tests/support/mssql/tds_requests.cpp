// Decoding of what clients send the stand-in: pre-login options, LOGIN7, SQL batches and
// sp_executesql calls.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "support/mssql/tds_codec.h"
#include "support/tds/tds_wire.h"

namespace monitor::testing::mssql {

namespace {

// A bounded reader over one message.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool has(std::size_t n) const { return data_.size() - at_ >= n; }
  bool done() const { return at_ >= data_.size(); }
  Result<std::uint8_t> u8() {
    if (!has(1)) return short_read();
    return static_cast<std::uint8_t>(data_[at_++]);
  }
  Result<std::uint16_t> u16() {
    if (!has(2)) return short_read();
    const std::uint16_t v = tds::le16(data_, at_);
    at_ += 2;
    return v;
  }
  Result<std::uint32_t> u32() {
    if (!has(4)) return short_read();
    const std::uint32_t v = tds::le32(data_, at_);
    at_ += 4;
    return v;
  }
  Result<std::uint64_t> u64() {
    if (!has(8)) return short_read();
    const std::uint64_t v = tds::le64(data_, at_);
    at_ += 8;
    return v;
  }
  Result<std::string_view> bytes(std::size_t n) {
    if (!has(n)) return short_read();
    const std::string_view v = data_.substr(at_, n);
    at_ += n;
    return v;
  }
  std::string_view rest() const { return data_.substr(at_); }

 private:
  static Error short_read() { return Error("stand-in: the message ends early"); }
  std::string_view data_;
  std::size_t at_ = 0;
};

#define TRY(var, expr)                      \
  auto var##_result = (expr);               \
  if (!var##_result) return std::move(var##_result).error(); \
  auto var = *var##_result

// ALL_HEADERS: its total length comes first and counts itself.
Status skip_all_headers(Reader& r) {
  TRY(total, r.u32());
  if (total < 4) return Error("stand-in: bad ALL_HEADERS");
  TRY(rest, r.bytes(total - 4));
  (void)rest;
  return ok_status();
}

std::string civil_text(std::chrono::sys_days date, std::uint64_t units, int scale, bool with_time) {
  scale = std::clamp(scale, 0, 7);
  const std::chrono::year_month_day ymd{date};
  const int year = static_cast<int>(ymd.year());
  const unsigned month = static_cast<unsigned>(ymd.month());
  const unsigned day = static_cast<unsigned>(ymd.day());
  char buf[64];
  if (!with_time) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", year, month, day);
    return buf;
  }
  std::uint64_t per_second = 1;
  for (int i = 0; i < scale; ++i) per_second *= 10;
  const std::uint64_t seconds = units / per_second;
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", year, month, day,
                static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
                static_cast<unsigned>(seconds % 60));
  std::string out = buf;
  if (scale > 0) {
    std::string fraction = std::to_string(units % per_second);
    out += "." + std::string(static_cast<std::size_t>(scale) - fraction.size(), '0') + fraction;
  }
  return out;
}

std::uint64_t le_bytes(std::string_view b) {
  std::uint64_t v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[i]);
  return v;
}

// One parameter's TYPE_INFO and value.
Result<ReceivedParam> read_param(Reader& r) {
  ReceivedParam p;
  TRY(name_chars, r.u8());
  TRY(name, r.bytes(name_chars * 2u));
  p.name = tds::utf8_from_utf16le(name);
  TRY(status, r.u8());
  (void)status;
  TRY(type, r.u8());
  switch (type) {
    case 0x26:    // INTN
    case 0x68:    // BITN
    case 0x6D: {  // FLTN
      TRY(max, r.u8());
      TRY(len, r.u8());
      TRY(value, r.bytes(len));
      if (type == 0x68) p.type_name = "bit";
      else if (type == 0x6D) p.type_name = max == 4 ? "real" : "float";
      else p.type_name = max == 1 ? "tinyint" : max == 2 ? "smallint" : max == 4 ? "int" : "bigint";
      if (len == 0) return p;
      const std::uint64_t bits = le_bytes(value);
      if (type == 0x6D) {
        if (len == 4) {
          float f;
          const auto b32 = static_cast<std::uint32_t>(bits);
          std::memcpy(&f, &b32, 4);
          p.value = static_cast<double>(f);
        } else {
          double d;
          std::memcpy(&d, &bits, 8);
          p.value = d;
        }
      } else {
        // Sign-extend from the value's width (tinyint is unsigned).
        std::int64_t v = static_cast<std::int64_t>(bits);
        if (len < 8 && type == 0x26 && len > 1) {
          const int shift = 64 - 8 * len;
          v = static_cast<std::int64_t>(bits << shift) >> shift;
        }
        p.value = v;
      }
      return p;
    }
    case 0xE7:    // NVARCHAR
    case 0xA7: {  // VARCHAR
      TRY(max, r.u16());
      TRY(collation, r.bytes(5));
      (void)collation;
      p.type_name = type == 0xE7 ? "nvarchar" : "varchar";
      std::string bytes;
      if (max == 0xFFFF) {
        TRY(total, r.u64());
        if (total == ~std::uint64_t{0}) return p;
        for (;;) {
          TRY(chunk, r.u32());
          if (chunk == 0) break;
          TRY(part, r.bytes(chunk));
          bytes += part;
        }
      } else {
        TRY(len, r.u16());
        if (len == 0xFFFF) return p;
        TRY(value, r.bytes(len));
        bytes = value;
      }
      p.value = type == 0xE7 ? tds::utf8_from_utf16le(bytes) : bytes;
      return p;
    }
    case 0x63:    // NTEXT
    case 0x23: {  // TEXT
      TRY(max, r.u32());
      (void)max;
      TRY(collation, r.bytes(5));
      (void)collation;
      p.type_name = type == 0x63 ? "ntext" : "text";
      TRY(len, r.u32());
      if (len == 0xFFFFFFFF) return p;
      TRY(value, r.bytes(len));
      p.value = type == 0x63 ? tds::utf8_from_utf16le(value) : std::string(value);
      return p;
    }
    case 0x28:    // DATEN
    case 0x2A:    // DATETIME2N
    case 0x6F: {  // DATETIMN
      int scale = 0;
      if (type == 0x2A) {
        TRY(s, r.u8());
        scale = s;
      } else if (type == 0x6F) {
        TRY(max, r.u8());
        (void)max;
      }
      p.type_name = type == 0x28 ? "date" : type == 0x2A ? "datetime2" : "datetime";
      TRY(len, r.u8());
      TRY(value, r.bytes(len));
      if (len == 0) return p;
      if (type == 0x28 && len == 3) {
        p.value = DateTimeText{civil_text(kDateEpoch + std::chrono::days(le_bytes(value)), 0, 0, false)};
      } else if (type == 0x2A && len >= 6) {
        p.value = DateTimeText{civil_text(kDateEpoch + std::chrono::days(le_bytes(value.substr(len - 3))),
                                          le_bytes(value.substr(0, len - 3)), scale, true)};
      } else if (type == 0x6F && len == 8) {
        const auto days = static_cast<std::int32_t>(le_bytes(value.substr(0, 4)));
        const std::uint64_t ticks = le_bytes(value.substr(4));
        const std::uint64_t ms = (ticks * 10 + 1) / 3;  // 1/300 s to milliseconds
        p.value = DateTimeText{civil_text(kDateTimeEpoch + std::chrono::days(days), ms, 3, true)};
      } else {
        return Error("stand-in: a date parameter of an unexpected length");
      }
      return p;
    }
    default:
      return Error("stand-in: cannot read a parameter of wire type " + std::to_string(type));
  }
}

}  // namespace

std::optional<std::uint8_t> prelogin_encryption(std::string_view message) {
  for (std::size_t at = 0; at + 5 <= message.size() && message[at] != '\xFF'; at += 5) {
    if (message[at] != 0x01) continue;
    const std::size_t offset = tds::be16(message, at + 1);
    if (tds::be16(message, at + 3) >= 1 && offset < message.size()) return static_cast<std::uint8_t>(message[offset]);
  }
  return std::nullopt;
}

Result<Login> decode_login7(std::string_view m) {
  if (m.size() < 94) return Error("stand-in: LOGIN7 too short");
  Login login;
  login.tds_version = tds::le32(m, 4);
  login.read_only_intent = (static_cast<unsigned char>(m[26]) & 0x20) != 0;
  auto field = [&](std::size_t at) -> Result<std::string> {
    const std::size_t offset = tds::le16(m, at);
    const std::size_t chars = tds::le16(m, at + 2);
    if (offset + chars * 2 > m.size()) return Error("stand-in: a LOGIN7 field lies outside the message");
    return std::string(m.substr(offset, chars * 2));
  };
  TRY(user, field(40));
  TRY(password, field(44));
  TRY(application, field(48));
  TRY(server, field(52));
  TRY(database, field(68));
  for (char& ch : password) {
    auto b = static_cast<unsigned char>(ch) ^ 0xA5;
    ch = static_cast<char>(((b << 4) | (b >> 4)) & 0xFF);
  }
  login.user = tds::utf8_from_utf16le(user);
  login.password = tds::utf8_from_utf16le(password);
  login.application = tds::utf8_from_utf16le(application);
  login.server_name = tds::utf8_from_utf16le(server);
  login.database = tds::utf8_from_utf16le(database);
  return login;
}

Result<std::string> decode_sql_batch(std::string_view message) {
  Reader r(message);
  if (Status st = skip_all_headers(r); !st) return std::move(st).error();
  return tds::utf8_from_utf16le(r.rest());
}

Result<Request> decode_rpc(std::string_view message) {
  Reader r(message);
  if (Status st = skip_all_headers(r); !st) return std::move(st).error();
  TRY(name_length, r.u16());
  if (name_length == 0xFFFF) {
    TRY(proc_id, r.u16());
    if (proc_id != 10) return Error("stand-in: only sp_executesql is served, not procedure " + std::to_string(proc_id));
  } else {
    TRY(name, r.bytes(name_length * 2u));
    if (!iequals_ascii(tds::utf8_from_utf16le(name), "sp_executesql")) {
      return Error("stand-in: only sp_executesql is served, not " + tds::utf8_from_utf16le(name));
    }
  }
  TRY(options, r.u16());
  (void)options;
  Request request;
  request.rpc = true;
  std::vector<ReceivedParam> params;
  while (!r.done()) {
    TRY(param, read_param(r));
    params.push_back(std::move(param));
  }
  if (params.empty()) return Error("stand-in: sp_executesql without a statement");
  auto text_of = [](const ReceivedParam& p) {
    const auto* s = std::get_if<std::string>(&p.value);
    return s ? *s : std::string();
  };
  request.sql = text_of(params[0]);
  if (params.size() > 1) request.declarations = text_of(params[1]);
  for (std::size_t i = 2; i < params.size(); ++i) request.params.push_back(std::move(params[i]));
  return request;
}

}  // namespace monitor::testing::mssql
