#include "settings/settings.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

#include "common/env.h"
#include "common/text.h"

namespace monitor {

std::string default_mysql_url(const DeploymentProfile& profile, std::string_view database) {
  return "mysql://" + percent_encode(profile.mysql_user) + ":" + percent_encode(profile.mysql_password) + "@" +
         profile.mysql_address + ":" + std::to_string(kMysqlPort) + "/" + std::string(database);
}

void apply_builtin_settings(const DeploymentProfile& p) {
  auto computer = env::get("COMPUTERNAME");
  std::string monitor_id =
      "windows-monitor-" + (computer ? *computer : std::to_string(static_cast<long long>(::getpid())));
  std::string orders_url = default_mysql_url(p, kOrdersDatabase);
  const std::array<std::string, 14> values = {
      default_mysql_url(p, kLegacyDatabase),
      p.mssql_host,
      p.mssql_user,
      p.mssql_password,
      p.mssql_database,
      p.mysql_address + ":" + std::to_string(kMysqlPort),
      p.mysql_user,
      p.mysql_password,
      std::string(kLegacyDatabase),
      orders_url,
      orders_url,
      orders_url,
      p.printer_ip,
      monitor_id,
  };
  for (size_t i = 0; i < values.size(); ++i) {
    // A value with a NUL cannot be held by the environment; the profile reader refuses those.
    (void)env::set(kBuiltinSettingNames[i], values[i]);
  }
  (void)env::set(kReceiptPrinterSetting, p.printer_ip);
}

std::filesystem::path deployment_profile_path(const std::filesystem::path& executable_dir) {
  if (auto p = env::get("MONITOR_PROFILE"); p && !p->empty()) return *p;
  return executable_dir / "monitor.profile";
}

namespace {

bool is_ipv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) value = value * 10 + (s[i++] - '0');
    size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return false;
    ++parts;
    if (i == s.size()) return parts == 4;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
}

bool is_host_name(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<DeploymentProfile> parse_deployment_profile(std::string_view text, std::string_view source) {
  DeploymentProfile p;
  struct Field {
    std::string_view key;
    std::string DeploymentProfile::*member;
    bool seen = false;
  };
  std::array<Field, 8> fields = {{{"mssql_host", &DeploymentProfile::mssql_host},
                                  {"mssql_user", &DeploymentProfile::mssql_user},
                                  {"mssql_password", &DeploymentProfile::mssql_password},
                                  {"mssql_database", &DeploymentProfile::mssql_database},
                                  {"mysql_address", &DeploymentProfile::mysql_address},
                                  {"mysql_user", &DeploymentProfile::mysql_user},
                                  {"mysql_password", &DeploymentProfile::mysql_password},
                                  {"printer_ip", &DeploymentProfile::printer_ip}}};
  auto fail = [&](size_t line, std::string_view why) {
    return Error(std::string(source) + ":" + std::to_string(line) + ": " + std::string(why));
  };
  size_t line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = trim_ascii(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail(line_no, "expected key=value");
    std::string_view key = trim_ascii(line.substr(0, eq));
    std::string_view value = trim_ascii(line.substr(eq + 1));
    Field* field = nullptr;
    for (auto& f : fields)
      if (f.key == key) field = &f;
    if (!field) return fail(line_no, "unknown key");
    if (field->seen) return fail(line_no, "duplicate key " + std::string(key));
    if (!is_valid_utf8(value)) return fail(line_no, "value of " + std::string(key) + " is not valid UTF-8");
    if (value.find('\0') != std::string_view::npos) {
      return fail(line_no, "value of " + std::string(key) + " contains a NUL character");
    }
    if (value.empty()) return fail(line_no, "value of " + std::string(key) + " is empty");
    if (key == "mysql_address" && (value.find(':') != std::string_view::npos || !is_host_name(value))) {
      return fail(line_no, "mysql_address must be a host name or IPv4 address without a port");
    }
    if (key == "printer_ip" && !is_ipv4(value)) return fail(line_no, "printer_ip must be a dotted-decimal IPv4 address");
    field->seen = true;
    p.*(field->member) = std::string(value);
  }
  for (auto& f : fields) {
    if (!f.seen) return Error(std::string(source) + ": missing key " + std::string(f.key));
  }
  return p;
}

Result<std::optional<DeploymentProfile>> load_deployment_profile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<DeploymentProfile>{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::from_errno().context("could not read deployment profile " + path.string());
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = parse_deployment_profile(ss.str(), path.string());
  if (!parsed) return std::move(parsed).error();
  return std::optional<DeploymentProfile>(std::move(*parsed));
}

Result<std::string> required_env_var(std::string_view name) {
  auto value = env::lookup(name);
  if (!value) return std::move(value).error().context(std::string(name) + " is not configured");
  if (trim_unicode_whitespace(*value).empty()) return Error(std::string(name) + " cannot be empty");
  return std::move(*value);
}

Result<MonitorConfig> config_from_env() {
  MonitorConfig c;
  struct Item {
    std::string_view name;
    std::string MonitorConfig::*field;
  };
  static constexpr Item items[] = {
      {"MSSQL_HOST", &MonitorConfig::mssql_host},         {"MSSQL_USER", &MonitorConfig::mssql_user},
      {"MSSQL_PASSWORD", &MonitorConfig::mssql_password}, {"MSSQL_DATABASE", &MonitorConfig::mssql_database},
      {"MYSQL_HOST", &MonitorConfig::mysql_host},         {"MYSQL_USER", &MonitorConfig::mysql_user},
      {"MYSQL_PASSWORD", &MonitorConfig::mysql_password}, {"MYSQL_DATABASE", &MonitorConfig::mysql_database},
  };
  for (const auto& item : items) {
    auto v = required_env_var(item.name);
    if (!v) return std::move(v).error();
    c.*(item.field) = std::move(*v);
  }
  return c;
}

}  // namespace monitor
