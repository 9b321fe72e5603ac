// Prepared statements: the per-connection cache, parameter binding and typed result reading.
#include <cstring>
#include <memory>
#include <vector>

#include "db/mysql_error.h"
#include "db/mysql_impl.h"

namespace monitor {
namespace {

constexpr unsigned kNeedReprepare = 1615;    // server: prepare the statement again
constexpr int kNewStatementMetadata = 2057;  // client: the result's columns changed since prepare
constexpr unsigned kBinaryCharset = 63;

Error usage_error(std::string text) { return Error(std::move(text)).with_code({kMysqlPoolDomain, kMysqlPoolUsage, ""}); }

// A trailing ";" (and blanks) is not part of a prepared statement's text.
std::string_view without_terminator(std::string_view sql) {
  while (!sql.empty() && (sql.back() == ';' || static_cast<unsigned char>(sql.back()) <= 0x20)) sql.remove_suffix(1);
  return sql;
}

MYSQL_TIME to_mysql_time(const SqlDateTime& t, enum_mysql_timestamp_type type) {
  MYSQL_TIME out;
  std::memset(&out, 0, sizeof out);
  out.year = static_cast<unsigned>(t.year);
  out.month = t.month;
  out.day = t.day;
  out.hour = t.hour;
  out.minute = t.minute;
  out.second = t.second;
  out.second_part = t.microsecond;
  out.time_type = type;
  return out;
}

// Storage that the MYSQL_BIND array of the parameters points into.
struct ParamBinds {
  std::vector<MYSQL_BIND> binds;
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;

  explicit ParamBinds(const SqlParams& params) {
    binds.assign(params.size(), MYSQL_BIND{});
    ints.resize(params.size());
    doubles.resize(params.size());
    times.resize(params.size());
    lengths.resize(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      const auto& v = params[i].variant();
      switch (v.index()) {
        case 0:
          b.buffer_type = MYSQL_TYPE_NULL;
          break;
        case 1:
          ints[i] = std::get<1>(v);
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints[i];
          break;
        case 2:
          ints[i] = static_cast<int64_t>(std::get<2>(v));
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints[i];
          b.is_unsigned = 1;
          break;
        case 3:
          doubles[i] = std::get<3>(v);
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &doubles[i];
          break;
        case 4: {
          const std::string& s = std::get<4>(v);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = const_cast<char*>(s.data());
          lengths[i] = static_cast<unsigned long>(s.size());
          b.buffer_length = lengths[i];
          b.length = &lengths[i];
          break;
        }
        case 5: {
          const std::string& s = std::get<5>(v).data;
          b.buffer_type = MYSQL_TYPE_BLOB;
          b.buffer = const_cast<char*>(s.data());
          lengths[i] = static_cast<unsigned long>(s.size());
          b.buffer_length = lengths[i];
          b.length = &lengths[i];
          break;
        }
        case 6:
          times[i] = to_mysql_time(std::get<6>(v), MYSQL_TIMESTAMP_DATETIME);
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &times[i];
          break;
      }
    }
  }
};

enum class CellKind { integer, floating, datetime, text, bytes };

CellKind kind_of(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return CellKind::integer;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return CellKind::floating;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return CellKind::datetime;
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
      return CellKind::bytes;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
      return f.charsetnr == kBinaryCharset ? CellKind::bytes : CellKind::text;
    default:  // DECIMAL, TIME, JSON, ENUM, SET, ...
      return CellKind::text;
  }
}

Status read_rows(MysqlConnection::Impl& impl, MYSQL_STMT* stmt, MYSQL_RES* meta, SqlRows& rows) {
  if (mysql_stmt_store_result(stmt) != 0) return impl.error_from_stmt(stmt);
  const unsigned count = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  rows.columns.clear();
  for (unsigned i = 0; i < count; ++i) rows.columns.emplace_back(fields[i].name, fields[i].name_length);

  std::vector<MYSQL_BIND> binds(count, MYSQL_BIND{});
  std::vector<CellKind> kinds(count);
  std::vector<int64_t> ints(count);
  std::vector<double> doubles(count);
  std::vector<MYSQL_TIME> times(count);
  std::vector<std::string> buffers(count);
  std::vector<unsigned long> lengths(count);
  std::vector<my_bool> nulls(count), errors(count);
  for (unsigned i = 0; i < count; ++i) {
    MYSQL_BIND& b = binds[i];
    kinds[i] = kind_of(fields[i]);
    b.is_null = &nulls[i];
    b.length = &lengths[i];
    b.error = &errors[i];
    switch (kinds[i]) {
      case CellKind::integer:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
        b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) ? 1 : 0;
        break;
      case CellKind::floating:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &doubles[i];
        break;
      case CellKind::datetime:
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &times[i];
        break;
      case CellKind::text:
      case CellKind::bytes:
        buffers[i].resize(std::max<unsigned long>(fields[i].max_length, 1));
        b.buffer_type = kinds[i] == CellKind::bytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        b.buffer = buffers[i].data();
        b.buffer_length = static_cast<unsigned long>(buffers[i].size());
        break;
    }
  }
  if (mysql_stmt_bind_result(stmt, binds.data()) != 0) return impl.error_from_stmt(stmt);

  rows.rows.reserve(mysql_stmt_num_rows(stmt));
  while (true) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return impl.error_from_stmt(stmt);
    std::vector<SqlValue> row;
    row.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      if (nulls[i]) {
        row.emplace_back();
        continue;
      }
      switch (kinds[i]) {
        case CellKind::integer:
          row.emplace_back(binds[i].is_unsigned ? SqlValue(static_cast<uint64_t>(ints[i])) : SqlValue(ints[i]));
          break;
        case CellKind::floating:
          row.emplace_back(doubles[i]);
          break;
        case CellKind::datetime: {
          const MYSQL_TIME& t = times[i];
          row.emplace_back(SqlDateTime{static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second,
                                       static_cast<uint32_t>(t.second_part)});
          break;
        }
        case CellKind::text:
        case CellKind::bytes: {
          std::string cell;
          if (lengths[i] > buffers[i].size()) {  // longer than the stored maximum: fetch it whole
            cell.resize(lengths[i]);
            MYSQL_BIND col;
            std::memset(&col, 0, sizeof col);
            col.buffer_type = binds[i].buffer_type;
            col.buffer = cell.data();
            col.buffer_length = lengths[i];
            if (mysql_stmt_fetch_column(stmt, &col, i, 0) != 0) return impl.error_from_stmt(stmt);
          } else {
            cell.assign(buffers[i].data(), lengths[i]);
          }
          row.emplace_back(kinds[i] == CellKind::bytes ? SqlValue(SqlBytes{std::move(cell)}) : SqlValue(std::move(cell)));
          break;
        }
      }
    }
    rows.rows.push_back(std::move(row));
  }
  return ok_status();
}

}  // namespace

void MysqlConnection::Impl::clear_cache() {
  for (auto& entry : cache) mysql_stmt_close(entry.stmt);
  index.clear();
  cache.clear();
}

void MysqlConnection::Impl::drop_statement(CachedStatement* entry) {
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (&*it == entry) {
      index.erase(it->key);
      mysql_stmt_close(it->stmt);
      cache.erase(it);
      return;
    }
  }
}

Result<MysqlConnection::Impl::CachedStatement*> MysqlConnection::Impl::statement(std::string_view sql, bool named) {
  std::string key;
  key.reserve(sql.size() + 1);
  key += named ? 'N' : 'P';
  key.append(sql);
  if (auto found = index.find(key); found != index.end()) {
    cache.splice(cache.begin(), cache, found->second);
    return &*found->second;
  }
  CachedStatement entry;
  std::string_view text = sql;
  if (named) {
    auto translated = translate_named_sql(sql);
    if (!translated) return std::move(translated).error();
    entry.named = std::move(translated).value();
    text = entry.named.text;
  }
  text = without_terminator(text);
  MYSQL_STMT* stmt = mysql_stmt_init(mysql);
  if (!stmt) return error_from_mysql();
  my_bool update_max = 1;
  mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
  if (mysql_stmt_prepare(stmt, text.data(), static_cast<unsigned long>(text.size())) != 0) {
    Error e = error_from_stmt(stmt);
    mysql_stmt_close(stmt);
    return e;
  }
  entry.stmt = stmt;
  entry.key = std::move(key);
  cache.push_front(std::move(entry));
  index.emplace(cache.front().key, cache.begin());
  while (cache.size() > kCacheLimit) {
    index.erase(cache.back().key);
    mysql_stmt_close(cache.back().stmt);
    cache.pop_back();
  }
  return &cache.front();
}

Status MysqlConnection::Impl::run(MYSQL_STMT* stmt, const SqlParams& params, SqlRows* rows, SqlExecResult* exec) {
  const unsigned long expected = mysql_stmt_param_count(stmt);
  if (expected != params.size()) {
    return usage_error("MySQL statement takes " + std::to_string(expected) + " parameter(s), " +
                       std::to_string(params.size()) + " given");
  }
  ParamBinds binds(params);
  if (!params.empty() && mysql_stmt_bind_param(stmt, binds.binds.data()) != 0) return error_from_stmt(stmt);
  if (mysql_stmt_execute(stmt) != 0) return error_from_stmt(stmt);

  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta(mysql_stmt_result_metadata(stmt), &mysql_free_result);
  Status status;
  if (meta) {
    SqlRows scratch;
    status = read_rows(*this, stmt, meta.get(), rows ? *rows : scratch);
    mysql_stmt_free_result(stmt);
  } else if (exec) {
    exec->affected_rows = mysql_stmt_affected_rows(stmt);
    exec->last_insert_id = mysql_stmt_insert_id(stmt);
  }
  return status;
}

namespace {

// Prepares (or reuses) and runs. A statement whose tables changed since it was prepared (the server
// asks for a new prepare, or its result columns changed) is prepared anew and run once more; only
// statements that return rows can meet the second case, so running them again is harmless.
Status run_text(MysqlConnection::Impl& impl, std::string_view sql, const SqlParams* positional,
                const NamedParams* named, SqlRows* rows, SqlExecResult* exec) {
  for (int attempt = 0;; ++attempt) {
    auto entry = impl.statement(sql, named != nullptr);
    if (!entry) return std::move(entry).error();
    Status status;
    if (named) {
      auto values = bind_named((*entry)->named, *named);
      if (!values) return std::move(values).error();
      status = impl.run((*entry)->stmt, *values, rows, exec);
    } else {
      status = impl.run((*entry)->stmt, *positional, rows, exec);
    }
    if (status.ok()) return status;
    if (impl.broken) {
      impl.clear_cache();
      return status;
    }
    const auto& code = status.error().code();
    const bool stale = is_mysql_server_error(status.error(), kNeedReprepare) ||
                       (code && code->domain == kMysqlClientDomain && code->number == kNewStatementMetadata);
    if (stale && attempt == 0) {
      impl.drop_statement(*entry);
      continue;
    }
    mysql_stmt_reset((*entry)->stmt);
    return status;
  }
}

}  // namespace

Status MysqlConnection::prepare(std::string_view sql) {
  auto entry = impl_->statement(sql, false);
  if (!entry) return std::move(entry).error();
  return ok_status();
}

Status MysqlConnection::prepare_named(std::string_view sql) {
  auto entry = impl_->statement(sql, true);
  if (!entry) return std::move(entry).error();
  return ok_status();
}

Result<SqlExecResult> MysqlConnection::execute(std::string_view sql, const SqlParams& params) {
  SqlExecResult out;
  Status s = run_text(*impl_, sql, &params, nullptr, nullptr, &out);
  if (!s) return std::move(s).error();
  return out;
}

Result<SqlExecResult> MysqlConnection::execute(std::string_view sql, const NamedParams& params) {
  SqlExecResult out;
  Status s = run_text(*impl_, sql, nullptr, &params, nullptr, &out);
  if (!s) return std::move(s).error();
  return out;
}

Result<SqlRows> MysqlConnection::query(std::string_view sql, const SqlParams& params) {
  SqlRows out;
  Status s = run_text(*impl_, sql, &params, nullptr, &out, nullptr);
  if (!s) return std::move(s).error();
  return out;
}

Result<SqlRows> MysqlConnection::query(std::string_view sql, const NamedParams& params) {
  SqlRows out;
  Status s = run_text(*impl_, sql, nullptr, &params, &out, nullptr);
  if (!s) return std::move(s).error();
  return out;
}

}  // namespace monitor
