#include "db/mssql_connection_string.h"

namespace monitor {

namespace {

constexpr std::string_view kApplication = "Monitor";

bool is_host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == ':';
}

Status check_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return Error("MSSQL_HOST is not a host name or an IP address");
  for (char c : host) {
    if (!is_host_character(c)) return Error("MSSQL_HOST is not a host name or an IP address");
  }
  return ok_status();
}

// A braced FreeTDS value: taken literally up to the first "};".
Result<std::string> freetds_braced(std::string_view setting, std::string_view value) {
  if (value.find("};") != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return Error(std::string(setting) + " contains \"};\" or a NUL character, which the FreeTDS driver cannot take");
  }
  return "{" + std::string(value) + "};";
}

// A braced ODBC value as Microsoft's driver reads it: "}" doubled.
Result<std::string> odbc_braced(std::string_view setting, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    return Error(std::string(setting) + " contains a NUL character, which the ODBC driver cannot take");
  }
  std::string out = "{";
  for (char c : value) {
    out.push_back(c);
    if (c == '}') out.push_back('}');
  }
  return out + "};";
}

template <class Quote>
Result<std::string> credentials(Quote quote, const MssqlSessionSettings& s) {
  auto database = quote("MSSQL_DATABASE", s.database);
  if (!database) return std::move(database).error();
  auto user = quote("MSSQL_USER", s.user);
  if (!user) return std::move(user).error();
  auto password = quote("MSSQL_PASSWORD", s.password);
  if (!password) return std::move(password).error();
  return "DATABASE=" + *database + "UID=" + *user + "PWD=" + *password;
}

}  // namespace

Result<std::string> freetds_connection_string(const MssqlSessionSettings& settings) {
  auto login = credentials(freetds_braced, settings);
  if (!login) return std::move(login).error();
  return "DRIVER={FreeTDS};SERVERNAME=" + std::string(kFreeTdsSection) + ";" + *login + "APP=" +
         std::string(kApplication) + ";ApplicationIntent=ReadOnly;";
}

Result<std::string> freetds_configuration(const MssqlSessionSettings& settings) {
  if (Status host = check_host(settings.host); !host) return std::move(host).error();
  if (settings.trusted_roots_file.find_first_of("\r\n") != std::string::npos) {
    return Error("the trusted roots file name holds a line break");
  }
  std::string text =
      "# Monitor's SQL Server session. Written by the program; holds no secret.\n"
      "[global]\n"
      "[" + std::string(kFreeTdsSection) + "]\n"
      "\thost = " + settings.host + "\n"
      "\tport = " + std::to_string(settings.port) + "\n"
      "\ttds version = 7.4\n"
      "\tencryption = require\n"
      "\tread-only intent = yes\n"
      "\tclient charset = UTF-8\n";
  if (settings.validate_certificate) {
    text += "\tca file = " + (settings.trusted_roots_file.empty() ? std::string("system") : settings.trusted_roots_file) +
            "\n\tcheck certificate hostname = yes\n";
  } else {
    // Without a CA file FreeTDS accepts any certificate.
    text += "\tcheck certificate hostname = no\n";
  }
  return text;
}

Result<std::string> microsoft_connection_string(const MssqlSessionSettings& settings) {
  if (Status host = check_host(settings.host); !host) return std::move(host).error();
  auto login = credentials(odbc_braced, settings);
  if (!login) return std::move(login).error();
  return "Driver={ODBC Driver 18 for SQL Server};Server=tcp:" + settings.host + "," + std::to_string(settings.port) +
         ";" + *login + "APP=" + std::string(kApplication) +
         ";ApplicationIntent=ReadOnly;Encrypt=yes;TrustServerCertificate=" +
         (settings.validate_certificate ? "no" : "yes") + ";ConnectRetryCount=0;KeepAlive=30;KeepAliveInterval=1;";
}

Result<std::string> odbc_statement_text(std::string_view sql, std::size_t parameters) {
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
           c == '#' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
  };
  std::string out;
  out.reserve(sql.size());
  std::size_t markers = 0;
  std::size_t i = 0;
  // Copies up to and including the closing character; a doubled closing character is kept as text.
  auto copy_quoted = [&](char close) {
    out.push_back(sql[i++]);
    while (i < sql.size()) {
      const char c = sql[i++];
      out.push_back(c);
      if (c != close) continue;
      if (i < sql.size() && sql[i] == close) {
        out.push_back(sql[i++]);
        continue;
      }
      return;
    }
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      copy_quoted(c);
    } else if (c == '[') {
      copy_quoted(']');
    } else if (sql.substr(i, 2) == "--") {
      const std::size_t end = std::min(sql.find('\n', i), sql.size());
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (sql.substr(i, 2) == "/*") {
      const std::size_t close = sql.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? sql.size() : close + 2;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '?') {
      return Error("the statement holds a \"?\" outside its literals");
    } else if (c == '@' && i + 1 < sql.size() && sql[i + 1] == 'P' && (i == 0 || !word(sql[i - 1]))) {
      std::size_t end = i + 2;
      while (end < sql.size() && sql[end] >= '0' && sql[end] <= '9') ++end;
      if (end == i + 2 || (end < sql.size() && word(sql[end]))) {  // "@P", "@Px": another name
        out.append(sql.substr(i, end - i));
        i = end;
        continue;
      }
      const std::string_view number = sql.substr(i + 2, end - i - 2);
      if (number != std::to_string(markers + 1)) {
        return Error("the statement's parameter markers are not @P1 to @Pn, each once and in order");
      }
      ++markers;
      out.push_back('?');
      i = end;
    } else {
      // A whole word at once, so that "@@P1" or "x@P1" are not read as markers.
      std::size_t end = i + 1;
      if (word(c)) {
        while (end < sql.size() && word(sql[end])) ++end;
      }
      out.append(sql.substr(i, end - i));
      i = end;
    }
  }
  if (markers != parameters) {
    return Error("the statement names " + std::to_string(markers) + " parameter(s) but " + std::to_string(parameters) +
                 " were given");
  }
  return out;
}

}  // namespace monitor
