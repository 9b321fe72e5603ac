#include "settings/deployment_profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/env/scoped_override.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

const std::string kGood =
    "# deployment\n"
    "mssql_host=10.0.0.9\n"
    "mssql_user =pos_reader\n"
    "mssql_password=Ms!secret=x # not a comment\n"
    "mssql_database=POSDB\r\n"
    "\n"
    "mysql_address=db.store.local\n"
    "mysql_user=app\n"
    "mysql_password=p@ss:w/rd%\n"
    "printer_ip=192.168.5.20\n";

TEST(DeploymentProfile, ValueIsEveryByteAfterTheEqualsSign) {
  for (std::string prefix : {"", "\xEF\xBB\xBF"}) {
    auto p = parse_deployment_profile(prefix + kGood, "monitor.profile");
    ASSERT_TRUE(p.ok()) << p.error().chain();
    EXPECT_EQ(p->mssql_host, "10.0.0.9");
    EXPECT_EQ(p->mssql_user, "pos_reader");
    EXPECT_EQ(p->mssql_password, "Ms!secret=x # not a comment");
    EXPECT_EQ(p->mssql_database, "POSDB");
    EXPECT_EQ(p->mysql_address, "db.store.local");
    EXPECT_EQ(p->mysql_password, "p@ss:w/rd%");
    EXPECT_EQ(p->printer_ip, "192.168.5.20");
  }
}

TEST(DeploymentProfile, ErrorsNameFileAndLineButNeverTheValue) {
  struct Case {
    std::string replace, with;
    std::string error;
  };
  const Case cases[] = {
      {"mysql_user=app\n", "mysql_user app-Secret1\n",
       "monitor.profile:8: expected key=value; monitor.profile: missing key mysql_user"},
      {"mysql_user=app\n", "mysql_usr=app-Secret1\n",
       "monitor.profile:8: unknown key mysql_usr; monitor.profile: missing key mysql_user"},
      {"mysql_user=app\n", "mysql_user: Secret1 =x\nmysql_user=app\n",
       "monitor.profile:8: unknown key (not shown: it is not made of letters, digits and \"_\")"},
      {"mysql_user=app\n", "mysql_user=app\nmysql_user=app-Secret1\n", "monitor.profile:9: duplicate key mysql_user"},
      {"mysql_user=app\n", "mysql_user=app-Secret1  \n",
       "monitor.profile:8: value of mysql_user begins or ends with a blank (the value is every byte after \"=\"; "
       "remove the blanks)"},
      {"mysql_user=app\n", "mysql_user= app-Secret1\n",
       "monitor.profile:8: value of mysql_user begins or ends with a blank (the value is every byte after \"=\"; "
       "remove the blanks)"},
      {"mysql_user=app\n", "mysql_user=\"app-Secret1\"\n",
       "monitor.profile:8: value of mysql_user is wrapped in quotes (the value is every byte after \"=\"; remove "
       "the quotes)"},
      {"mysql_user=app\n", "mysql_user='app-Secret1'\n",
       "monitor.profile:8: value of mysql_user is wrapped in quotes (the value is every byte after \"=\"; remove "
       "the quotes)"},
      {"mysql_user=app\n", "mysql_user=app-Secret1\xFF\n", "monitor.profile:8: value of mysql_user is not valid UTF-8"},
      {"mysql_address=db.store.local\n", "mysql_address=db-Secret1:3306\n",
       "monitor.profile:7: mysql_address must be a host name or IPv4 address without a port"},
      {"printer_ip=192.168.5.20\n", "printer_ip=192.168.5.Secret1\n",
       "monitor.profile:10: printer_ip must be a dotted-decimal IPv4 address"},
      {"printer_ip=192.168.5.20\n", "printer_ip=192.168.5.256\n",
       "monitor.profile:10: printer_ip must be a dotted-decimal IPv4 address"},
      {"mysql_password=p@ss:w/rd%\n", "mysql_password=\n", "monitor.profile:9: value of mysql_password is empty"},
      {"mysql_user=app\nmysql_password=p@ss:w/rd%\nprinter_ip=192.168.5.20\n", "mysql_user=app \n",
       "monitor.profile:8: value of mysql_user begins or ends with a blank (the value is every byte after \"=\"; "
       "remove the blanks); monitor.profile: missing keys mysql_password, printer_ip"},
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

class ProfileFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("monitor-profile-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& bytes) {
    std::ofstream(path(), std::ios::binary) << bytes;
    return path();
  }
  fs::path path() const { return dir_ / "monitor.profile"; }
  fs::path dir_;
};

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST_F(ProfileFile, AbsentFileIsNoProfileAndAnyOtherFileIsReadWhole) {
  auto absent = load_deployment_profile(path());
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  write(kGood);
  auto good = load_deployment_profile(path());
  ASSERT_TRUE(good.ok()) << good.error().chain();
  ASSERT_TRUE(good->has_value());
  EXPECT_EQ((*good)->mysql_user, "app");
}

TEST_F(ProfileFile, FilesThatAreNoProfileSaySoPlainly) {
  const std::string p = path().string();
  struct Case {
    const char* name;
    std::string bytes;  // written to the file; empty: the path is a folder
    std::string error;
  };
  const Case cases[] = {
      {"folder", "", p + " is a folder, not a profile file"},
      {"UTF-16 with a byte-order mark", "\xFF\xFE" + utf16le(kGood), p + ": the file is UTF-16 text; save it as UTF-8"},
      {"UTF-16 without one", utf16le(kGood), p + ": the file is UTF-16 text; save it as UTF-8"},
      {"too large", kGood + std::string(kMaxProfileBytes, '#'), p + " is larger than 64 KiB; it is not a profile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path());
    if (c.bytes.empty()) {
      fs::create_directory(path());
    } else {
      write(c.bytes);
    }
    auto r = load_deployment_profile(path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), c.error);
  }
}

TEST_F(ProfileFile, PathFollowsTheSetting) {
  {
    env::ScopedOverride unset("MONITOR_PROFILE", std::nullopt);
    EXPECT_EQ(deployment_profile_path(dir_), dir_ / "monitor.profile");
  }
  {
    env::ScopedOverride empty("MONITOR_PROFILE", "");
    EXPECT_EQ(deployment_profile_path(dir_), dir_ / "monitor.profile");
  }
  env::ScopedOverride set("MONITOR_PROFILE", "/etc/monitor/site.profile");
  EXPECT_EQ(deployment_profile_path(dir_), fs::path("/etc/monitor/site.profile"));
}

}  // namespace
}  // namespace monitor
