#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/env.h"
#include "settings/settings.h"

namespace monitor {
namespace {

const std::string kGood =
    "# deployment\n"
    "mssql_host = 10.0.0.9\n"
    "mssql_user=pos_reader\n"
    "mssql_password=Ms!secret=x\n"
    "mssql_database=POSDB\r\n"
    "\n"
    "mysql_address=db.store.local\n"
    "mysql_user=app\n"
    "mysql_password=p@ss:w/rd%\n"
    "printer_ip=192.168.5.20\n";

TEST(DeploymentProfile, ParsesEveryKey) {
  auto p = parse_deployment_profile(kGood, "monitor.profile");
  ASSERT_TRUE(p.ok()) << p.error().chain();
  EXPECT_EQ(p->mssql_host, "10.0.0.9");
  EXPECT_EQ(p->mssql_password, "Ms!secret=x");
  EXPECT_EQ(p->mssql_database, "POSDB");
  EXPECT_EQ(p->mysql_address, "db.store.local");
  EXPECT_EQ(p->mysql_password, "p@ss:w/rd%");
  EXPECT_EQ(p->printer_ip, "192.168.5.20");
}

TEST(DeploymentProfile, ErrorsNameFileAndLineButNeverTheValue) {
  struct Case {
    std::string replace, with;
    std::string error;
  };
  const Case cases[] = {
      {"mysql_user=app\n", "mysql_user app-Secret1\n", "monitor.profile:8: expected key=value"},
      {"mysql_user=app\n", "mysql_usr=app-Secret1\n", "monitor.profile:8: unknown key"},
      {"mysql_user=app\n", "mysql_user=app\nmysql_user=app-Secret1\n", "monitor.profile:9: duplicate key mysql_user"},
      {"mysql_address=db.store.local\n", "mysql_address=db-Secret1:3306\n",
       "monitor.profile:7: mysql_address must be a host name or IPv4 address without a port"},
      {"printer_ip=192.168.5.20\n", "printer_ip=192.168.5.Secret1\n",
       "monitor.profile:10: printer_ip must be a dotted-decimal IPv4 address"},
      {"printer_ip=192.168.5.20\n", "printer_ip=192.168.5.256\n",
       "monitor.profile:10: printer_ip must be a dotted-decimal IPv4 address"},
      {"printer_ip=192.168.5.20\n", "", "monitor.profile: missing key printer_ip"},
      {"mysql_password=p@ss:w/rd%\n", "mysql_password=\n", "monitor.profile:9: value of mysql_password is empty"},
  };
  for (const auto& c : cases) {
    std::string text = kGood;
    text.replace(text.find(c.replace), c.replace.size(), c.with);
    auto p = parse_deployment_profile(text, "monitor.profile");
    ASSERT_FALSE(p.ok()) << c.with;
    EXPECT_EQ(p.error().chain(), c.error);
    EXPECT_EQ(p.error().chain().find("Secret1"), std::string::npos);
  }
}

TEST(DeploymentProfile, AbsentFileIsNoProfileAndPathFollowsSetting) {
  auto dir = std::filesystem::temp_directory_path() / ("monitor-profile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto r = load_deployment_profile(dir / "monitor.profile");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  std::ofstream(dir / "monitor.profile") << kGood;
  auto r2 = load_deployment_profile(dir / "monitor.profile");
  ASSERT_TRUE(r2.ok());
  ASSERT_TRUE(r2->has_value());
  EXPECT_EQ((*r2)->mysql_user, "app");
  {
    env::ScopedOverride unset("MONITOR_PROFILE", std::nullopt);
    EXPECT_EQ(deployment_profile_path(dir), dir / "monitor.profile");
  }
  env::ScopedOverride set("MONITOR_PROFILE", "/etc/monitor/site.profile");
  EXPECT_EQ(deployment_profile_path(dir), std::filesystem::path("/etc/monitor/site.profile"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace monitor
