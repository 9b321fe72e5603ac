#include "common/result.h"

#include <gtest/gtest.h>

#include "common/os_error.h"

#include <cerrno>

namespace monitor {
namespace {

TEST(Error, ChainIsOutermostFirstAndDisplayIsOutermostAlone) {
  Error e = Error("environment variable not found").context("MSSQL_HOST is not configured");
  EXPECT_EQ(e.display(), "MSSQL_HOST is not configured");
  EXPECT_EQ(e.chain(), "MSSQL_HOST is not configured: environment variable not found");
}

TEST(Error, DebugFormQuotesAndEscapesText) {
  struct Case {
    std::string text;
    std::string debug;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"line1\nline2\r\t", "\"line1\\nline2\\r\\t\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Error(c.text).debug(), c.debug) << c.text;
}

TEST(Error, OsErrorDisplaysMessageWithCodeAndDebugNamesIt) {
#ifdef _WIN32
  // Code 2 is ERROR_FILE_NOT_FOUND; the system's wording differs between Windows and wine.
  const std::string message = os_message(2);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << "the system's line end is dropped";
#else
  const std::string message = "No such file or directory";
#endif
  Error e = Error::from_os(2);
  EXPECT_EQ(e.display(), message + " (os error 2)");
  EXPECT_EQ(e.os_code(), 2);
  EXPECT_EQ(e.debug(), "Os { code: 2, message: \"" + message + "\" }");
  // With context the debug form is the quoted chain.
  e.context("Monitor stopped");
  EXPECT_EQ(e.debug(), "\"Monitor stopped: " + message + " (os error 2)\"");
}

TEST(Result, ValueErrorAndContext) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = std::move(Result<int>(Error("inner"))).context("outer");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().chain(), "outer: inner");
  Status s = std::move(Status(Error("x"))).context("y");
  EXPECT_EQ(s.error().chain(), "y: x");
  EXPECT_TRUE(ok_status().ok());
}

}  // namespace
}  // namespace monitor
