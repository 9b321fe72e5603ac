// The program's connection and identity settings: the deployment profile, the fourteen settings
// that start-up writes into the process environment, and the database monitor's eight.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace monitor {

// The eight values the deployment supplies; the program has no built-in value for any of them.
struct DeploymentProfile {
  std::string mssql_host;
  std::string mssql_user;
  std::string mssql_password;
  std::string mssql_database;
  std::string mysql_address;  // host name or IPv4 address, without a port
  std::string mysql_user;
  std::string mysql_password;
  std::string printer_ip;  // dotted-decimal IPv4
};

inline constexpr int kMysqlPort = 3306;
inline constexpr std::string_view kLegacyDatabase = "delivery_monitor";
inline constexpr std::string_view kOrdersDatabase = "zarn_orders";

// The settings that apply_builtin_settings writes, in the order it writes them.
inline constexpr std::string_view kBuiltinSettingNames[] = {
    "PCAP_MYSQL_URL",    "MSSQL_HOST",     "MSSQL_USER",
    "MSSQL_PASSWORD",    "MSSQL_DATABASE", "MYSQL_HOST",
    "MYSQL_USER",        "MYSQL_PASSWORD", "MYSQL_DATABASE",
    "ZARN_ORDERS_DATABASE_URL", "ZARN_ORDERS_MYSQL_URL", "REPRINT_QUEUE_DATABASE_URL",
    "ORDER_REPRINT_CAPTURE_PRINTER_IPS", "REPRINT_MONITOR_ID"};

// The receipt printer's IPv4 address, written from the profile's printer_ip beside the fourteen:
// the printer capture watches it and reprints go to it.
inline constexpr std::string_view kReceiptPrinterSetting = "RECEIPT_PRINTER_IP";

// "mysql://{user}:{password}@{address}:3306/{database}", user and password percent-encoded.
std::string default_mysql_url(const DeploymentProfile& profile, std::string_view database);

// Writes the fourteen settings, and then RECEIPT_PRINTER_IP, into the process environment, each
// replacing any inherited value.
// REPRINT_MONITOR_ID is "windows-monitor-" and COMPUTERNAME, or the process id when that is unset
// or not valid UTF-8.
void apply_builtin_settings(const DeploymentProfile& profile);

// The path of the deployment profile: MONITOR_PROFILE when set, else monitor.profile in the
// executable's folder.
std::filesystem::path deployment_profile_path(const std::filesystem::path& executable_dir);

// Reads a profile file: "key=value" lines, "#" comments, blank lines. Keys: mssql_host mssql_user
// mssql_password mssql_database mysql_address mysql_user mysql_password printer_ip, each once and
// all required. Errors name the file and the line, never a value. None when the file is absent.
Result<std::optional<DeploymentProfile>> load_deployment_profile(const std::filesystem::path& path);
// Parses the profile text itself; `source` names it in errors.
Result<DeploymentProfile> parse_deployment_profile(std::string_view text, std::string_view source);

struct MonitorConfig {
  std::string mssql_host;
  std::string mssql_user;
  std::string mssql_password;
  std::string mssql_database;
  std::string mysql_host;  // address and port joined by ":"
  std::string mysql_user;
  std::string mysql_password;
  std::string mysql_database;
};

// The variable's value as read (untrimmed). Errors: "{} is not configured" (with the lookup's own
// error as its cause) and "{} cannot be empty" (only white space).
Result<std::string> required_env_var(std::string_view name);
// The eight settings in order; the first failing variable ends the reading.
Result<MonitorConfig> config_from_env();

}  // namespace monitor
