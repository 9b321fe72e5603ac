#include "settings/settings.h"

#include <unistd.h>

#include <array>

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
