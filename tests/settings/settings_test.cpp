#include "settings/settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "support/env/scoped_override.h"

namespace monitor {
namespace {

DeploymentProfile sample_profile() {
  return {"10.0.0.9", "pos_reader", "Ms!secret", "POSDB", "10.0.0.7", "app user", "p@ss:w/rd%", "192.168.5.20"};
}

// Saves and restores every variable a test touches.
class SettingsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto name : kBuiltinSettingNames) guards_.push_back(std::make_unique<env::ScopedOverride>(std::string(name), std::nullopt));
    guards_.push_back(std::make_unique<env::ScopedOverride>(std::string(kReceiptPrinterSetting), std::nullopt));
    guards_.push_back(std::make_unique<env::ScopedOverride>("COMPUTERNAME", std::nullopt));
  }
  std::vector<std::unique_ptr<env::ScopedOverride>> guards_;
};

TEST_F(SettingsEnv, WritesAllFourteenReplacingInheritedValues) {
  (void)env::set("PCAP_MYSQL_URL", "mysql://inherited/elsewhere");
  (void)env::set("COMPUTERNAME", "POS1");
  apply_builtin_settings(sample_profile());
  const std::pair<const char*, const char*> expected[] = {
      {"PCAP_MYSQL_URL", "mysql://app%20user:p%40ss%3Aw%2Frd%25@10.0.0.7:3306/delivery_monitor"},
      {"MSSQL_HOST", "10.0.0.9"},
      {"MSSQL_USER", "pos_reader"},
      {"MSSQL_PASSWORD", "Ms!secret"},
      {"MSSQL_DATABASE", "POSDB"},
      {"MYSQL_HOST", "10.0.0.7:3306"},
      {"MYSQL_USER", "app user"},
      {"MYSQL_PASSWORD", "p@ss:w/rd%"},
      {"MYSQL_DATABASE", "delivery_monitor"},
      {"ZARN_ORDERS_DATABASE_URL", "mysql://app%20user:p%40ss%3Aw%2Frd%25@10.0.0.7:3306/zarn_orders"},
      {"ZARN_ORDERS_MYSQL_URL", "mysql://app%20user:p%40ss%3Aw%2Frd%25@10.0.0.7:3306/zarn_orders"},
      {"REPRINT_QUEUE_DATABASE_URL", "mysql://app%20user:p%40ss%3Aw%2Frd%25@10.0.0.7:3306/zarn_orders"},
      {"ORDER_REPRINT_CAPTURE_PRINTER_IPS", "192.168.5.20"},
      {"REPRINT_MONITOR_ID", "windows-monitor-POS1"},
      {"RECEIPT_PRINTER_IP", "192.168.5.20"},
  };
  for (auto [name, value] : expected) EXPECT_EQ(env::get(name), value) << name;
}

TEST_F(SettingsEnv, MonitorIdFallsBackToProcessId) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    std::optional<std::string> computer;  // raw bytes; none = unset
    std::string id;
  };
  const Case cases[] = {
      {std::nullopt, "windows-monitor-" + pid},
      {"", "windows-monitor-"},
      {"FRONT-DESK", "windows-monitor-FRONT-DESK"},
      {"bad\xED\xA0\x80", "windows-monitor-" + pid},  // a lone surrogate: not valid Unicode
  };
  for (const auto& c : cases) {
    if (c.computer) {
      ASSERT_TRUE(env::set("COMPUTERNAME", *c.computer).ok());
    } else {
      env::unset("COMPUTERNAME");
    }
    apply_builtin_settings(sample_profile());
    EXPECT_EQ(env::get("REPRINT_MONITOR_ID"), c.id);
  }
}

class ConfigEnv : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"MSSQL_HOST", "MSSQL_USER", "MSSQL_PASSWORD", "MSSQL_DATABASE",
                                           "MYSQL_HOST", "MYSQL_USER", "MYSQL_PASSWORD", "MYSQL_DATABASE"};
  void SetUp() override {
    for (auto n : kNames) guards_.push_back(std::make_unique<env::ScopedOverride>(n, std::string("v_") + n));
  }
  std::vector<std::unique_ptr<env::ScopedOverride>> guards_;
};

TEST_F(ConfigEnv, ReadsAllEightUntrimmed) {
  (void)env::set("MYSQL_DATABASE", " orders ");
  auto c = config_from_env();
  ASSERT_TRUE(c.ok()) << c.error().chain();
  EXPECT_EQ(c->mssql_host, "v_MSSQL_HOST");
  EXPECT_EQ(c->mysql_password, "v_MYSQL_PASSWORD");
  EXPECT_EQ(c->mysql_database, " orders ");
}

TEST_F(ConfigEnv, StopsAtTheFirstMissingOrBlankVariable) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string display;
    std::string chain;
  };
  const Case cases[] = {
      {"MSSQL_HOST", std::nullopt, "MSSQL_HOST is not configured",
       "MSSQL_HOST is not configured: environment variable not found"},
      {"MSSQL_HOST", "   ", "MSSQL_HOST cannot be empty", "MSSQL_HOST cannot be empty"},
      {"MYSQL_USER", "\xE3\x80\x80\t", "MYSQL_USER cannot be empty", "MYSQL_USER cannot be empty"},
      {"MYSQL_PASSWORD", "bad\xED\xA0\x80", "MYSQL_PASSWORD is not configured",
       "MYSQL_PASSWORD is not configured: environment variable was not valid unicode"},
  };
  for (const auto& c : cases) {
    env::ScopedOverride broken(c.name, std::nullopt);
    if (c.value) {
      ASSERT_TRUE(env::set(c.name, *c.value).ok());
    }
    // A later variable that is also missing must not be the one reported.
    env::ScopedOverride later("MYSQL_DATABASE", std::nullopt);
    auto r = config_from_env();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), c.display);
    EXPECT_EQ(r.error().chain(), c.chain);
  }
}

}  // namespace
}  // namespace monitor
