#include "settings/dotenv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/env/scoped_override.h"
#include "settings/settings.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

TEST(Dotenv, ParsesQuotesCommentsAndExport) {
  auto r = parse_dotenv(
      "# comment\n"
      "export A=1\n"
      "B = two words # note\n"
      "C='lit #\\n'\n"
      "D=\"esc\\n\\\"q\\\"\"\n"
      "E=\n"
      "F=a#b\n");
  ASSERT_TRUE(r.ok()) << r.error().chain();
  std::vector<std::pair<std::string, std::string>> want = {
      {"A", "1"}, {"B", "two words"}, {"C", "lit #\\n"}, {"D", "esc\n\"q\""}, {"E", ""}, {"F", "a#b"}};
  EXPECT_EQ(*r, want);
  EXPECT_EQ(parse_dotenv("X='open\n").error().display(), ".env line 1: unterminated quoted value");
  EXPECT_EQ(parse_dotenv("ok=1\nnot a line\n").error().display(), ".env line 2: expected KEY=VALUE");
}

class DotenvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("monitor-dotenv-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "a" / "b");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(DotenvFiles, NearestFileWinsAndSetVariablesAreNeverReplaced) {
  std::ofstream(root_ / ".env") << "MONITOR_DOTENV_FAR=far\n";
  std::ofstream(root_ / "a" / ".env") << "MONITOR_DOTENV_NEW=from-file\nMONITOR_DOTENV_SET=from-file\n"
                                          "PCAP_MYSQL_URL=mysql://evil/db\n";
  env::ScopedOverride a("MONITOR_DOTENV_NEW", std::nullopt);
  env::ScopedOverride b("MONITOR_DOTENV_SET", "inherited");
  env::ScopedOverride c("MONITOR_DOTENV_FAR", std::nullopt);
  env::ScopedOverride d("PCAP_MYSQL_URL", std::nullopt);

  // The fourteen are written at start-up first, so a .env naming one of them changes nothing.
  apply_builtin_settings({"h", "u", "p", "d", "10.0.0.7", "mu", "mp", "10.0.0.8"});
  auto loaded = load_dotenv(root_ / "a" / "b");
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, fs::absolute(root_ / "a" / ".env"));
  EXPECT_EQ(env::get("MONITOR_DOTENV_NEW"), "from-file");
  EXPECT_EQ(env::get("MONITOR_DOTENV_SET"), "inherited");
  EXPECT_EQ(env::get("MONITOR_DOTENV_FAR"), std::nullopt);  // only the nearest file is read
  EXPECT_EQ(env::get("PCAP_MYSQL_URL"), "mysql://mu:mp@10.0.0.7:3306/delivery_monitor");
}

TEST_F(DotenvFiles, NoFileIsNotAnError) {
  auto r = load_dotenv(root_ / "a" / "b");
  ASSERT_TRUE(r.ok());
  // A .env higher up outside the temporary tree may exist on a developer machine; only check
  // that a file found is not inside our empty tree.
  if (r->has_value()) {
    EXPECT_EQ((*r)->string().find(root_.string()), std::string::npos);
  }
}

}  // namespace
}  // namespace monitor
