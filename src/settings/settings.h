// The program's connection and identity settings: the deployment profile, the fourteen settings
// that start-up writes into the process environment, and the database monitor's eight.
#pragma once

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
