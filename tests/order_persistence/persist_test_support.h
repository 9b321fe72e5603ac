// Shared pieces of the order-persistence tests: the messages recorded in the program's error log
// during a test, capture pool slots over a test database, and small order builders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <cstdio>
#include <variant>

#include "support/env/scoped_override.h"
#include "db/sql_value.h"
#include "diagnostics/error_log.h"
#include "order_persistence/capture_pools.h"
#include "order_records/captured_records.h"

namespace monitor::testing {

// The error-log messages recorded after construction, without their stamps, oldest first.
class RecordedErrors {
 public:
  RecordedErrors() : before_(generation()) {}
  std::vector<std::string> messages() const {
    auto snap = error_log_snapshot(~0ull);
    std::vector<std::string> all = split(snap->text == kEmptyErrorLogText ? std::string() : snap->text);
    // Every entry raises the generation by one; the log keeps only the latest 500.
    size_t added = static_cast<size_t>(snap->generation - before_);
    size_t start = all.size() > added ? all.size() - added : 0;
    std::vector<std::string> out;
    for (size_t i = start; i < all.size(); ++i) {
      auto cut = all[i].find("] ERROR: ");
      std::string text = cut == std::string::npos ? all[i] : all[i].substr(cut + 9);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      out.push_back(text);
    }
    return out;
  }
  size_t count_containing(const std::string& part) const {
    size_t n = 0;
    for (const auto& m : messages()) n += m.find(part) != std::string::npos;
    return n;
  }

 private:
  static uint64_t generation() { return error_log_snapshot(~0ull)->generation; }
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    size_t pos = 0;
    while (true) {
      size_t next = text.find("\r\n\r\n[", pos);
      out.push_back(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
      if (next == std::string::npos) break;
      pos = next + 4;
    }
    return out;
  }
  uint64_t before_;
};

// A pool slot whose URL setting (a variable of its own) names the given URL while it lives.
class TestPoolSlot {
 public:
  explicit TestPoolSlot(const std::string& url) : setting_(next_setting()), value_(setting_, url), slot_(setting_) {}
  CapturePoolSlot& slot() { return slot_; }
  const std::string& setting() const { return setting_; }

 private:
  static std::string next_setting() {
    static int counter = 0;
    return "MONITOR_PERSIST_TEST_URL_" + std::to_string(++counter);
  }
  std::string setting_;
  env::ScopedOverride value_;
  CapturePoolSlot slot_;
};

// A result cell as text: NULL, integers in decimal, doubles in their shortest usual form.
inline std::string cell_text(const SqlValue& v) {
  const auto& var = v.variant();
  if (v.is_null()) return "NULL";
  if (auto* i = std::get_if<int64_t>(&var)) return std::to_string(*i);
  if (auto* u = std::get_if<uint64_t>(&var)) return std::to_string(*u);
  if (auto* d = std::get_if<double>(&var)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return buf;
  }
  if (auto* dt = std::get_if<SqlDateTime>(&var)) return dt->text();
  auto text = v.as_text();
  return text ? *text : "?";
}

inline CapturedModifier modifier(std::optional<int32_t> id, std::string code, std::string description,
                                 std::string price = "", uint32_t quantity = 1, std::string kind = "modifier",
                                 std::string key = "named:M:1") {
  CapturedModifier m;
  m.modifier_id = id;
  m.modifier_code = std::move(code);
  m.description = std::move(description);
  m.price = std::move(price);
  m.quantity = quantity;
  m.kind = std::move(kind);
  m.source_key = std::move(key);
  return m;
}

inline CapturedItem item(std::string name, std::string quantity, std::string price, std::string line_key = "") {
  CapturedItem i;
  i.menuname = std::move(name);
  i.quantity = std::move(quantity);
  i.price = std::move(price);
  i.line_key = std::move(line_key);
  return i;
}

}  // namespace monitor::testing
