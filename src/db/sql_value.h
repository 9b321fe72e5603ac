// Values that travel to and from MySQL: bound parameters and the cells of result rows.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "common/store_time.h"

namespace monitor {

// A calendar date and time without a zone, to the microsecond (MySQL DATETIME(6)).
struct SqlDateTime {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t microsecond = 0;

  static SqlDateTime from_utc(UtcTime t);
  static SqlDateTime from_local(LocalTime t);
  // The value read as UTC / as a wall-clock time; errors for an impossible date.
  Result<UtcTime> to_utc() const;
  Result<LocalTime> to_local() const;
  // "YYYY-MM-DD HH:MM:SS.ffffff".
  std::string text() const;

  friend bool operator==(const SqlDateTime&, const SqlDateTime&) = default;
};

// Binary data (BLOB columns); kept apart from text so each binds with its own type.
struct SqlBytes {
  std::string data;
  friend bool operator==(const SqlBytes&, const SqlBytes&) = default;
};

// One parameter or one result cell: NULL, a signed or unsigned integer, a double, text, bytes or a
// date-time. Results give DECIMAL, TIME and other exotic types as text.
class SqlValue {
 public:
  using Variant = std::variant<std::monostate, int64_t, uint64_t, double, std::string, SqlBytes, SqlDateTime>;

  SqlValue() = default;  // NULL
  SqlValue(std::nullopt_t) {}
  SqlValue(std::nullptr_t) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  SqlValue(I v)
      : v_(std::in_place_index<std::is_signed_v<I> ? 1 : 2>,
           static_cast<std::conditional_t<std::is_signed_v<I>, int64_t, uint64_t>>(v)) {}
  SqlValue(bool v) : v_(int64_t{v ? 1 : 0}) {}
  SqlValue(double v) : v_(v) {}
  SqlValue(std::string v) : v_(std::move(v)) {}
  SqlValue(std::string_view v) : v_(std::string(v)) {}
  SqlValue(const char* v) : v_(std::string(v)) {}
  SqlValue(SqlBytes v) : v_(std::move(v)) {}
  SqlValue(SqlDateTime v) : v_(v) {}
  SqlValue(UtcTime v) : v_(SqlDateTime::from_utc(v)) {}
  SqlValue(LocalTime v) : v_(SqlDateTime::from_local(v)) {}
  // An absent optional binds NULL.
  template <class T>
  SqlValue(const std::optional<T>& v) : v_(v ? SqlValue(*v).v_ : Variant()) {}

  static SqlValue null() { return SqlValue(); }
  static SqlValue bytes(std::string data) { return SqlValue(SqlBytes{std::move(data)}); }

  bool is_null() const { return v_.index() == 0; }
  const Variant& variant() const { return v_; }

  // Typed reads. Each fails (with a short text naming the wanted type) when the value is NULL or
  // does not fit; the optional_* forms give nullopt for NULL. Integers convert between signed and
  // unsigned and to narrower types only when the value fits; text reads also accept bytes.
  Result<int64_t> as_int64() const;
  Result<uint64_t> as_uint64() const;
  Result<int32_t> as_int32() const;
  Result<double> as_double() const;  // also from integers and numeric text (DECIMAL)
  Result<std::string> as_text() const;
  Result<std::string> as_bytes() const;  // also from text
  Result<SqlDateTime> as_datetime() const;
  Result<std::optional<int64_t>> optional_int64() const;
  Result<std::optional<int32_t>> optional_int32() const;
  Result<std::optional<double>> optional_double() const;
  Result<std::optional<std::string>> optional_text() const;
  Result<std::optional<std::string>> optional_bytes() const;

  friend bool operator==(const SqlValue&, const SqlValue&) = default;

 private:
  Variant v_;
};

// Positional parameters, one per "?" in order.
using SqlParams = std::vector<SqlValue>;

// Named parameters (":name" in the statement text). Each name is set once; order does not matter.
class NamedParams {
 public:
  NamedParams() = default;
  NamedParams(std::initializer_list<std::pair<std::string, SqlValue>> items);
  // Sets a name; setting the same name again replaces its value.
  NamedParams& set(std::string name, SqlValue value);
  const SqlValue* find(std::string_view name) const;
  const std::vector<std::pair<std::string, SqlValue>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, SqlValue>> items_;
};

// A statement's result rows with the column names.
struct SqlRows {
  std::vector<std::string> columns;
  std::vector<std::vector<SqlValue>> rows;

  bool empty() const { return rows.empty(); }
  size_t size() const { return rows.size(); }
  // The index of a column by name (exact match), or nullopt.
  std::optional<size_t> column_index(std::string_view name) const;
};

// What a statement that returns no rows did.
struct SqlExecResult {
  uint64_t affected_rows = 0;
  uint64_t last_insert_id = 0;
};

}  // namespace monitor
