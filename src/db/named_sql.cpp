#include "db/named_sql.h"

#include <algorithm>

#include "db/mysql_error.h"

namespace monitor {
namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

Error usage_error(std::string text) { return Error(std::move(text)).with_code({kMysqlPoolDomain, kMysqlPoolUsage, ""}); }

// The end of a quoted text that starts at `i` (the opening quote), or npos. A doubled quote stays
// inside; a backslash escapes the next character except inside backquotes.
size_t quoted_end(std::string_view s, size_t i) {
  const char q = s[i];
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == '\\' && q != '`') {
      ++j;
      continue;
    }
    if (s[j] == q) {
      if (j + 1 < s.size() && s[j + 1] == q) {
        ++j;
        continue;
      }
      return j + 1;
    }
  }
  return std::string_view::npos;
}

bool line_comment_at(std::string_view s, size_t i) {
  if (s[i] == '#') return true;
  if (s[i] != '-' || i + 1 >= s.size() || s[i + 1] != '-') return false;
  // "--" starts a comment only when followed by a blank or a control character, or at the end.
  return i + 2 >= s.size() || static_cast<unsigned char>(s[i + 2]) <= 0x20;
}

}  // namespace

Result<NamedSql> translate_named_sql(std::string_view sql) {
  NamedSql out;
  out.text.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t end = quoted_end(sql, i);
      if (end == std::string_view::npos) return usage_error("MySQL statement has an unclosed quote");
      out.text.append(sql.substr(i, end - i));
      i = end;
    } else if (line_comment_at(sql, i)) {
      size_t end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
      out.text.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return usage_error("MySQL statement has an unclosed comment");
      out.text.append(sql.substr(i, end + 2 - i));
      i = end + 2;
    } else if (c == '?') {
      return usage_error("MySQL statement mixes ? placeholders with named parameters");
    } else if (c == ':' && i + 1 < sql.size() && name_start(sql[i + 1])) {
      size_t end = i + 2;
      while (end < sql.size() && name_char(sql[end])) ++end;
      out.names.emplace_back(sql.substr(i + 1, end - i - 1));
      out.text += '?';
      i = end;
    } else if (c == ':' && i + 1 < sql.size() && (sql[i + 1] == '=' || sql[i + 1] == ':')) {
      out.text.append(sql.substr(i, 2));
      i += 2;
    } else {
      out.text += c;
      ++i;
    }
  }
  return out;
}

Result<SqlParams> bind_named(const NamedSql& sql, const NamedParams& params) {
  SqlParams out;
  out.reserve(sql.names.size());
  for (const auto& name : sql.names) {
    const SqlValue* v = params.find(name);
    if (!v) return usage_error("MySQL statement parameter :" + name + " is not bound");
    out.push_back(*v);
  }
  for (const auto& [name, value] : params.items()) {
    if (std::find(sql.names.begin(), sql.names.end(), name) == sql.names.end()) {
      return usage_error("named parameter :" + name + " is not used by the MySQL statement");
    }
  }
  return out;
}

}  // namespace monitor
