// The check script as the program carries it, run in a network namespace against a local HTTPS
// feed whose certificate comes from a test CA made at run time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auto_update/update_scripts.h"
#include "update_test_kit.h"

namespace monitor::update {
namespace {

using testing::update::FeedNetwork;
using testing::update::read_file;
using testing::update::sha256_hex;
using testing::update::TempDir;
namespace https = testing::https;

// A real x86-64 executable of this machine, and copies with one header field changed.
std::string x64_executable() { return read_file("/bin/true"); }
std::string with_byte(std::string bytes, std::size_t offset, char value) {
  bytes[offset] = value;
  return bytes;
}

std::string manifest(const std::string& version, const std::string& url, const std::string& sha256) {
  return nlohmann::json{{"schema_version", 1}, {"version", version}, {"url", url}, {"sha256", sha256}}.dump();
}

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

class CheckScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::update::feed_network_missing().empty()) return;
    feed_ = new FeedNetwork("chk");
  }
  static void TearDownTestSuite() {
    delete feed_;
    feed_ = nullptr;
  }
  void SetUp() override {
    if (std::string missing = testing::update::feed_network_missing(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_TRUE(feed_->problem().empty()) << feed_->problem();
    stage_ = dir_.path() / "pending-1-2";
    std::filesystem::create_directories(stage_);
    script_ = dir_.path() / "check.sh";
    testing::update::write_file(script_, std::string(embedded::kCheckSh));
  }

  https::HttpsServer& server() { return feed_->server(); }

  // Serves the manifest at the feed path and, when given, the executable at /files/monitor.
  void publish(const std::string& manifest_text, const std::string& executable = "") {
    server().serve("/linux/latest.json", https::ok(manifest_text));
    if (!executable.empty()) server().serve("/files/monitor", https::ok(executable));
  }

  Outcome run(const std::string& feed_url = FeedNetwork::url("/linux/latest.json"),
              const std::string& current = "0.1.1") {
    auto output = platform::run_process(
        feed_->in_client("/bin/sh", {script_.string(), "-FeedUrl", feed_url, "-CurrentVersion", current,
                                     "-StageDirectory", stage_.string()}),
        {});
    EXPECT_TRUE(output.ok());
    if (!output) return {};
    return {output->status.code.value_or(-1), output->standard_output, output->standard_error};
  }

  std::size_t requests_made() const { return feed_->server().requests().size() - requests_before_; }
  void count_requests_from_now() { requests_before_ = feed_->server().requests().size(); }

  static FeedNetwork* feed_;
  TempDir dir_{"check"};
  std::filesystem::path stage_, script_;
  std::size_t requests_before_ = 0;
};

FeedNetwork* CheckScript::feed_ = nullptr;

const std::string kExeUrl = FeedNetwork::url("/files/monitor");

TEST_F(CheckScript, StagesAndReportsAVerifiedNewerExecutable) {
  const std::string exe = x64_executable();
  const std::string sha = sha256_hex(exe, /*upper_case=*/true);  // either case matches
  publish(manifest("0.1.10", kExeUrl, sha), exe);
  count_requests_from_now();
  Outcome o = run(FeedNetwork::url("/linux/latest.json"), "0.1.9");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "{\"available\":true,\"version\":\"0.1.10\",\"sha256\":\"" + sha + "\"}\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(read_file(stage_ / "monitor"), exe);
  EXPECT_EQ(read_file(stage_ / "latest.json"), manifest("0.1.10", kExeUrl, sha));
  ASSERT_EQ(requests_made(), 2u);
  for (const std::string& head : server().requests()) {
    EXPECT_NE(head.find("User-Agent: ZARN-Monitor/0.1.9\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Cache-Control: no-cache\r\n"), std::string::npos) << head;
  }
}

TEST_F(CheckScript, AVersionThatIsNotNewerDownloadsNothingElse) {
  // Neither the checksum nor the URL is looked at then.
  publish(R"({"schema_version":1,"version":"0.1.1","url":"http://elsewhere/x","sha256":"bad"})");
  count_requests_from_now();
  Outcome o = run();
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.out, "{\"available\":false}\n");
  EXPECT_EQ(requests_made(), 1u);
  EXPECT_FALSE(std::filesystem::exists(stage_ / "monitor"));
}

struct FailureCase {
  const char* name;
  std::function<void(https::HttpsServer&)> publish;
  const char* message;
};

const std::string kUrlMessage =
    "Updates must use HTTPS on updates.monitor.test without credentials or redirects.\n";

std::vector<FailureCase> failure_cases() {
  const std::string exe = x64_executable();
  auto serve = [](std::string manifest_text, std::string executable = "") {
    return [=](https::HttpsServer& s) {
      s.serve("/linux/latest.json", https::ok(manifest_text));
      if (!executable.empty()) s.serve("/files/monitor", https::ok(executable));
    };
  };
  auto serve_response = [](https::CannedResponse r, std::string executable_path = "", https::CannedResponse exe = {}) {
    return [=](https::HttpsServer& s) {
      s.serve("/linux/latest.json", r);
      if (!executable_path.empty()) s.serve(executable_path, exe);
    };
  };
  const std::string big(65537, ' ');
  https::CannedResponse declared_big = https::ok("{" + big + "}");
  https::CannedResponse undeclared_big = https::ok("{" + big + "}");
  undeclared_big.content_length.reset();
  https::CannedResponse short_body = https::ok(manifest("0.2.0", kExeUrl, sha256_hex(exe)));
  short_body.body_bytes_sent = 10;
  https::CannedResponse short_exe = https::ok(exe);
  short_exe.body_bytes_sent = exe.size() / 2;
  const std::string arm = with_byte(exe, 18, static_cast<char>(0xB7));
  const std::string elf32 = with_byte(exe, 4, 1);
  const std::string pe = "MZ" + std::string(1000, '\0');
  return {
      {"Redirect", serve_response(https::redirect(302, FeedNetwork::url("/elsewhere.json"))),
       "The update server did not return HTTP 200.\n"},
      {"NotFound", [](https::HttpsServer&) {}, "The update server did not return HTTP 200.\n"},
      {"DeclaredOversizedManifest", serve_response(declared_big), "The update response exceeds the size limit.\n"},
      {"UndeclaredOversizedManifest", serve_response(undeclared_big),
       "The update download exceeds the size limit.\n"},
      {"ShortManifest", serve_response(short_body), "The update download is incomplete.\n"},
      {"ShortExecutable",
       serve_response(https::ok(manifest("0.2.0", kExeUrl, sha256_hex(exe))), "/files/monitor", short_exe),
       "The update download is incomplete.\n"},
      {"NotJson", serve("not json"), nullptr},
      {"TwoGroupVersion", serve(manifest("1.2", kExeUrl, sha256_hex(exe))),
       "Unsupported update manifest or version. Expected schema_version=1 and major.minor.patch.\n"},
      {"PrefixedVersion", serve(manifest("v1.2.3", kExeUrl, sha256_hex(exe))),
       "Unsupported update manifest or version. Expected schema_version=1 and major.minor.patch.\n"},
      {"VersionWithLineEnd", serve(manifest("1.2.3\n", kExeUrl, sha256_hex(exe))),
       "Unsupported update manifest or version. Expected schema_version=1 and major.minor.patch.\n"},
      {"SchemaTwo", serve(R"({"schema_version":2,"version":"0.2.0"})"),
       "Unsupported update manifest or version. Expected schema_version=1 and major.minor.patch.\n"},
      {"MissingChecksum", serve(R"({"schema_version":1,"version":"0.2.0","url":"x"})"),
       "The property 'sha256' cannot be found on this object. Verify that the property exists.\n"},
      {"ShortChecksum", serve(manifest("0.2.0", kExeUrl, "abc")), "Missing or invalid executable SHA-256.\n"},
      {"PlainHttp", serve(manifest("0.2.0", "http://updates.monitor.test/files/monitor", sha256_hex(exe))),
       kUrlMessage.c_str()},
      {"OtherHost", serve(manifest("0.2.0", "https://other.test/files/monitor", sha256_hex(exe))),
       kUrlMessage.c_str()},
      {"OtherPort", serve(manifest("0.2.0", "https://updates.monitor.test:8443/files/monitor", sha256_hex(exe))),
       kUrlMessage.c_str()},
      {"UserInformation",
       serve(manifest("0.2.0", "https://user:pw@updates.monitor.test/files/monitor", sha256_hex(exe))),
       kUrlMessage.c_str()},
      {"Fragment", serve(manifest("0.2.0", kExeUrl + "#x", sha256_hex(exe))), kUrlMessage.c_str()},
      {"LookalikeHost", serve(manifest("0.2.0", "https://updates.monitor.test.evil/files/monitor", sha256_hex(exe))),
       kUrlMessage.c_str()},
      {"ChecksumMismatch", serve(manifest("0.2.0", kExeUrl, sha256_hex(exe + "x")), exe),
       "Downloaded executable failed SHA-256 verification.\n"},
      {"NotAnExecutable", serve(manifest("0.2.0", kExeUrl, sha256_hex(pe)), pe),
       "The update is not a Linux executable.\n"},
      {"ThirtyTwoBitElf", serve(manifest("0.2.0", kExeUrl, sha256_hex(elf32)), elf32),
       "The update has an invalid ELF header.\n"},
      {"OtherMachine", serve(manifest("0.2.0", kExeUrl, sha256_hex(arm)), arm),
       "The update is not a Linux x64 executable.\n"},
  };
}

TEST_F(CheckScript, FailuresEndWithOneLineOnStandardErrorAndNothingOnStandardOutput) {
  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    server().serve("/linux/latest.json", https::CannedResponse{404, "Not Found", {}, nullptr, 0, {}});
    server().serve("/files/monitor", https::CannedResponse{404, "Not Found", {}, nullptr, 0, {}});
    c.publish(server());
    std::filesystem::remove_all(stage_);
    std::filesystem::create_directories(stage_);
    Outcome o = run();
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.out, "");
    if (c.message) {
      EXPECT_EQ(o.err, c.message);
    } else {
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
  }
}

TEST_F(CheckScript, AFeedUrlOutsideTheRuleIsRefusedBeforeAnyRequest) {
  publish(manifest("0.2.0", kExeUrl, sha256_hex(x64_executable())), x64_executable());
  for (const std::string url : {"http://updates.monitor.test/linux/latest.json", "https://other.test/linux/latest.json",
                                "https://updates.monitor.test:444/linux/latest.json",
                                "https://me@updates.monitor.test/linux/latest.json",
                                "https://updates.monitor.test/linux/latest.json#top",
                                "https://updates.monitor.test/linux/latest.json\nx"}) {
    SCOPED_TRACE(url);
    count_requests_from_now();
    Outcome o = run(url);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(o.err, kUrlMessage);
    EXPECT_EQ(requests_made(), 0u);
  }
}

TEST_F(CheckScript, AFileAlreadyInTheStageIsNeverOverwritten) {
  publish(manifest("0.2.0", kExeUrl, sha256_hex(x64_executable())), x64_executable());
  testing::update::write_file(stage_ / "latest.json", "kept");
  Outcome o = run();
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("already exists"), std::string::npos) << o.err;
  EXPECT_EQ(read_file(stage_ / "latest.json"), "kept");
}

}  // namespace
}  // namespace monitor::update
