#include "settings/mysql_url.h"

#include <charconv>

#include "common/text.h"

namespace monitor {

namespace {

constexpr std::string_view kScheme = "mysql://";

bool has_scheme(std::string_view url) {
  return url.size() >= kScheme.size() && iequals_ascii(url.substr(0, kScheme.size()), kScheme);
}

// The text between the scheme and the first "/", "?" or "#".
std::string_view authority_of(std::string_view url) {
  std::string_view rest = url.substr(kScheme.size());
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

std::optional<std::string_view> mysql_url_password_text(std::string_view url) {
  if (!has_scheme(url)) return std::nullopt;
  std::string_view authority = authority_of(url);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return userinfo.substr(colon + 1);
}

Result<MysqlUrl> parse_mysql_url(std::string_view url) {
  if (!has_scheme(url)) return Error("MySQL URL must start with mysql://");
  std::string_view authority = authority_of(url);
  std::string_view tail = url.substr(kScheme.size() + authority.size());
  if (!tail.empty() && tail.front() == '#') return Error("MySQL URL must not have a fragment");

  MysqlUrl out;
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    size_t colon = userinfo.find(':');
    out.user = percent_decode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) out.password = percent_decode(userinfo.substr(colon + 1));
  }

  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error("MySQL URL has an unclosed IPv6 address");
    out.host = std::string(authority.substr(1, close - 1));
    out.host_is_ipv6 = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("MySQL URL has an invalid host");
      port_text = after.substr(1);
      if (port_text.empty()) return Error("MySQL URL has an empty port");
    }
    if (out.host.empty() || out.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
      return Error("MySQL URL has an invalid IPv6 address");
    }
  } else {
    size_t colon = authority.find(':');
    out.host = percent_decode(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return Error("MySQL URL has an empty port");
    }
    for (char c : out.host) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u <= 0x20 || c == '[' || c == ']' || c == '@' || c == '/' || c == '\\' || c == 0x7f) {
        return Error("MySQL URL has an invalid host");
      }
    }
  }
  if (out.host.empty()) return Error("MySQL URL has no host");
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || p != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return Error("MySQL URL has an invalid port");
    }
    out.port = static_cast<uint16_t>(value);
  }

  if (!tail.empty() && tail.front() == '/') {
    size_t q = tail.find('?');
    std::string_view path = tail.substr(1, q == std::string_view::npos ? std::string_view::npos : q - 1);
    tail = q == std::string_view::npos ? std::string_view{} : tail.substr(q);
    if (path.find('#') != std::string_view::npos) return Error("MySQL URL must not have a fragment");
    std::string db = percent_decode(path);
    if (db.find('/') != std::string::npos) return Error("MySQL URL has an invalid database name");
    if (!db.empty()) out.database = std::move(db);
  }
  if (!tail.empty() && tail.front() == '?') {
    std::string_view query = tail.substr(1);
    if (query.find('#') != std::string_view::npos) return Error("MySQL URL must not have a fragment");
    while (!query.empty()) {
      size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
      if (pair.empty()) continue;
      size_t eq = pair.find('=');
      out.options.emplace_back(percent_decode(pair.substr(0, eq)),
                               eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
    }
  }
  return out;
}

std::string describe_mysql_target(std::string_view url) {
  auto parsed = parse_mysql_url(url);
  if (!parsed) return "invalid MySQL connection configuration";
  const MysqlUrl& u = *parsed;
  std::string host = u.host_is_ipv6 ? "[" + u.host + "]" : u.host;
  return host + ":" + std::to_string(u.port) + "/" + (u.database ? *u.database : std::string("(default)"));
}

}  // namespace monitor
