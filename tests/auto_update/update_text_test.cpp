// The update scripts as text, the commands that run them, the check result and the whole-text
// rules for what reaches the helper's command line.
#include <gtest/gtest.h>

#include <cctype>

#include "auto_update/auto_update.h"
#include "auto_update/update_result.h"
#include "auto_update/update_scripts.h"
#include "auto_update/update_settings.h"
#include "common/env.h"
#include "support/env/scoped_override.h"
#include "diagnostics/error_log.h"

namespace monitor::update {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The names of the mandatory parameters in a PowerShell param block, in order.
// Each is written "[Parameter(Mandatory = $true)][type]$Name".
std::vector<std::string> mandatory_parameters(std::string_view script) {
  static constexpr std::string_view kMark = "[Parameter(Mandatory = $true)][";
  std::vector<std::string> names;
  for (std::size_t at = script.find(kMark); at != std::string_view::npos; at = script.find(kMark, at + 1)) {
    const std::size_t dollar = script.find("]$", at + kMark.size());
    std::size_t end = dollar + 2;
    while (end < script.size() && std::isalnum(static_cast<unsigned char>(script[end]))) ++end;
    names.emplace_back(script.substr(dollar + 2, end - dollar - 2));
  }
  return names;
}

struct Script {
  const char* name;
  std::string_view text;
};
const Script kScripts[] = {{"check.ps1", embedded::kCheckPs1},
                           {"apply.ps1", embedded::kApplyPs1},
                           {"check.sh", embedded::kCheckSh},
                           {"apply.sh", embedded::kApplySh}};

TEST(UpdateScripts, AreAsciiTexts) {
  for (const Script& s : kScripts) {
    SCOPED_TRACE(s.name);
    EXPECT_GT(s.text.size(), 1000u);
    for (unsigned char c : s.text) ASSERT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) << int(c);
  }
}

TEST(UpdateScripts, PowerShellScriptsDeclareExactlyTheParametersTheCheckerPasses) {
  for (std::string_view text : {embedded::kCheckPs1, embedded::kApplyPs1}) {
    EXPECT_TRUE(text.starts_with("#Requires -Version 5.1\n"));
    EXPECT_TRUE(contains(text, "Set-StrictMode -Version Latest"));
  }
  EXPECT_EQ(mandatory_parameters(embedded::kCheckPs1),
            (std::vector<std::string>{"FeedUrl", "CurrentVersion", "StageDirectory"}));
  EXPECT_EQ(mandatory_parameters(embedded::kApplyPs1),
            (std::vector<std::string>{"ParentId", "TargetPath", "StageDirectory", "ExpectedVersion", "ExpectedHash"}));
  for (std::string_view p : {"-FeedUrl", "-CurrentVersion", "-StageDirectory"}) EXPECT_TRUE(contains(embedded::kCheckSh, p));
  for (std::string_view p : {"-ParentId", "-TargetPath", "-StageDirectory", "-ExpectedVersion", "-ExpectedHash"}) {
    EXPECT_TRUE(contains(embedded::kApplySh, p));
  }
}

TEST(UpdateScripts, CarryTheMarkersFlagsAndMessagesOfTheHandshake) {
  const std::vector<std::string_view> check_messages = {
      "Updates must use HTTPS on ", " without credentials or redirects.",
      "The update server did not return HTTP 200.", "The update response exceeds the size limit.",
      "The update download exceeds the size limit.", "The update download timed out.",
      "The update download is incomplete.",
      "Unsupported update manifest or version. Expected schema_version=1 and major.minor.patch.",
      "Missing or invalid executable SHA-256.", "Downloaded executable failed SHA-256 verification.",
      "ZARN-Monitor/", "Cache-Control", "no-cache", "latest.json", "{\"available\":false}"};
  for (std::string_view m : check_messages) {
    EXPECT_TRUE(contains(embedded::kCheckPs1, m)) << m;
    EXPECT_TRUE(contains(embedded::kCheckSh, m)) << m;
  }
  for (std::string_view m : {"The update is not a Windows executable.", "The update has an invalid PE header.",
                             "The update is not a Windows x64 executable.",
                             "The update has an invalid x64 optional header.", "'main.exe'", "65536", "268435456"}) {
    EXPECT_TRUE(contains(embedded::kCheckPs1, m)) << m;
  }

  const std::vector<std::string_view> apply_texts = {
      "helper-ready", "health.txt", ".updates", "pending-", "--monitor-update-restarted",
      "--monitor-update-rolled-back", "--monitor-update-replace-failed", "MONITOR_UPDATE_HEALTH_FILE",
      "MONITOR_UPDATE_HEALTH_TOKEN", "Unexpected update staging or executable path.",
      "Update payload verification failed before replacement.",
      "The update parent is not the installed monitor executable.", "The updated monitor did not confirm startup.",
      "AddSeconds(90)"};
  for (std::string_view m : apply_texts) {
    EXPECT_TRUE(contains(embedded::kApplyPs1, m)) << m;
    if (m != "AddSeconds(90)") {
      EXPECT_TRUE(contains(embedded::kApplySh, m)) << m;
    }
  }
  for (std::string_view m : {"'main.exe.update-backup'", "'failed.exe'", "'main.exe'", "ToString('N')",
                             "[System.IO.File]::Replace(",
                             R"(HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZARNMonitor)",
                             "'DisplayVersion'"}) {
    EXPECT_TRUE(contains(embedded::kApplyPs1, m)) << m;
  }
  for (std::string_view m : {"monitor.update-backup", "+ 90"}) EXPECT_TRUE(contains(embedded::kApplySh, m)) << m;
}

TEST(UpdateScripts, ThisPlatformRunsTheShellPair) {
  const UpdateScripts scripts = platform_update_scripts();
  EXPECT_EQ(scripts.check_name, "check.sh");
  EXPECT_EQ(scripts.check_text, embedded::kCheckSh);
  EXPECT_EQ(scripts.apply_name, "apply.sh");
  EXPECT_EQ(scripts.apply_text, embedded::kApplySh);
  auto command = script_command("/x/.updates/pending-1-2/check.sh");
  ASSERT_TRUE(command.ok());
  EXPECT_EQ(command->program, "/bin/sh");
  EXPECT_EQ(command->arguments, (std::vector<std::string>{"/x/.updates/pending-1-2/check.sh"}));
}

TEST(UpdateScripts, PowerShellCommandComesFromSystemRootWithoutAWindow) {
  {
    env::ScopedOverride unset("SystemRoot", std::nullopt);
    auto command = powershell_command("C:\\m\\.updates\\pending-1-2\\check.ps1");
    ASSERT_FALSE(command.ok());
    EXPECT_EQ(command.error().display(), "SystemRoot is unavailable");
  }
  env::ScopedOverride root("SystemRoot", "C:\\Windows");
  auto command = powershell_command("C:\\m\\.updates\\pending-1-2\\check.ps1");
  ASSERT_TRUE(command.ok());
  EXPECT_EQ(command->program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(command->arguments,
            (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File",
                                      "C:\\m\\.updates\\pending-1-2\\check.ps1"}));
  EXPECT_EQ(command->creation_flags, 0x08000000u);
}

TEST(UpdateSettings, FeedHostIsASettingWithADefault) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> host;  // none: refused
  };
  const Case cases[] = {{std::nullopt, "updates.zarnmonitor.com"},
                        {"", "updates.zarnmonitor.com"},
                        {" Updates.Example.TEST ", "updates.example.test"},
                        {"feed-1.example", "feed-1.example"},
                        {"a/b", std::nullopt},
                        {"user@host", std::nullopt},
                        {"host:443", std::nullopt},
                        {"-lead.example", std::nullopt},
                        {"double..dot", std::nullopt},
                        {"trailing-.example", std::nullopt}};
  for (const Case& c : cases) {
    env::ScopedOverride setting("MONITOR_UPDATE_FEED_HOST", c.value);
    auto host = feed_host_setting();
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.host) {
      ASSERT_TRUE(host.ok());
      EXPECT_EQ(*host, *c.host);
    } else {
      ASSERT_FALSE(host.ok());
      EXPECT_EQ(host.error().display(), "MONITOR_UPDATE_FEED_HOST is not a host name");
    }
  }
  EXPECT_EQ(feed_url("updates.example.test"), "https://updates.example.test/linux/latest.json");
}

TEST(UpdateSettings, VersionsAndChecksumsAreWholePlainTexts) {
  for (std::string_view v : {"0.1.1", "10.200.3000", "00.0.0"}) EXPECT_TRUE(is_update_version(v)) << v;
  for (const std::string& v : {std::string(), std::string("1.2"), std::string("1.2.3.4"), std::string("v1.2.3"),
                               std::string("1.2.3\n"), std::string("1.2.3 -X"), std::string("1..2"), std::string(".1.2"),
                               std::string("1.2."), std::string("\xD9\xA1.2.3"), std::string("1.2.3\0", 6)}) {
    EXPECT_FALSE(is_update_version(v)) << v;
  }
  const std::string hex = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  EXPECT_TRUE(is_sha256_hex(hex));
  for (const std::string& s : {hex.substr(1), hex + "0", hex.substr(1) + "g", hex.substr(1) + "\n", hex.substr(1) + " "}) {
    EXPECT_FALSE(is_sha256_hex(s)) << s;
  }
}

TEST(UpdateResult, ReadsTheCheckScriptsAnswer) {
  auto full = parse_update_result(" {\"available\":true,\"version\":\"1.2.3\",\"sha256\":\"ab\",\"other\":[1]}\r\n");
  ASSERT_TRUE(full.ok()) << full.error().display();
  EXPECT_TRUE(full->available);
  EXPECT_EQ(full->version, "1.2.3");
  EXPECT_EQ(full->sha256, "ab");
  auto bare = parse_update_result("{\"available\":false,\"version\":null}");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->available);
  EXPECT_EQ(bare->version, std::nullopt);
  EXPECT_EQ(bare->sha256, std::nullopt);
  for (std::string_view bad : {"", "{}", "[]", "{\"available\":\"yes\"}", "{\"available\":true,\"version\":1}",
                               "{\"available\":false} {}", "{\"available\":false", "ok"}) {
    EXPECT_FALSE(parse_update_result(bad).ok()) << bad;
  }
}

TEST(UpdateStart, FlagsOfTheHelperAreReportedAndMarkAStartAfterAnUpdate) {
  struct Case {
    std::vector<std::string> args;
    bool after_update;
    std::vector<std::string_view> notices;
  };
  const std::string_view rolled_back =
      "[UPDATE] The new version did not confirm startup. The previous executable was restored; the next check will "
      "occur in one hour.";
  const std::string_view replace_failed =
      "[UPDATE] The executable could not be replaced. The previous version was restarted; the next check will occur "
      "in one hour.";
  const Case cases[] = {
      {{"/app/monitor"}, false, {}},
      {{"/app/monitor", "--monitor-update-restarted"}, true, {}},
      {{"/app/monitor", "--monitor-update-rolled-back"}, true, {rolled_back}},
      {{"/app/monitor", "--monitor-update-replace-failed"}, true, {replace_failed}},
      {{"/app/monitor", "--monitor-update-x"}, true, {}},
      {{"/app/monitor", "--monitor-update"}, false, {}},
      {{"/app/monitor", "--MONITOR-UPDATE-ROLLED-BACK"}, false, {}},
      {{"/app/monitor", "--monitor-update-\xFF\xFF"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const std::uint64_t generation = error_log_snapshot(~0ull)->generation;
    EXPECT_EQ(read_start_flags(c.args), c.after_update);
    auto log = error_log_snapshot(generation);
    if (c.notices.empty()) {
      EXPECT_FALSE(log.has_value()) << log->text;
    } else {
      ASSERT_TRUE(log.has_value());
      for (std::string_view n : c.notices) EXPECT_TRUE(log->text.ends_with(n)) << log->text;
    }
  }
}

}  // namespace
}  // namespace monitor::update
