// MySQL connection URLs: mysql://[user[:password]@]host[:port][/database][?option=value&...]
// One parser for every MySQL user in the program, and the description that messages show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace monitor {

struct MysqlUrl {
  std::string user;      // percent-decoded; empty when the URL names none
  std::string password;  // percent-decoded
  std::string host;      // a name or IPv4 address as written; an IPv6 address without brackets
  bool host_is_ipv6 = false;
  uint16_t port = 3306;
  std::optional<std::string> database;                       // none for an empty path or a lone "/"
  std::vector<std::pair<std::string, std::string>> options;  // query parameters, decoded, in order
};

// Parses a MySQL URL. Error texts never repeat any part of the URL.
Result<MysqlUrl> parse_mysql_url(std::string_view url);

// The password as written in a mysql:// URL (still percent-encoded), found without parsing the rest
// of the URL, so that it can be hidden even where the URL does not parse; none when it names none.
std::optional<std::string_view> mysql_url_password_text(std::string_view url);

// "{host}:{port}/{database}" for messages ("(default)" without a database, IPv6 in brackets),
// or "invalid MySQL connection configuration". Never the user or the password.
std::string describe_mysql_target(std::string_view url);

}  // namespace monitor
