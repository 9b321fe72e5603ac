#include "support/env/scoped_override.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace monitor {
namespace {

TEST(Env, InvalidUtf8CountsAsNotSet) {
  env::ScopedOverride guard("MONITOR_TEST_ENV", "ok");
  // A lone surrogate: not valid UTF-8 on Linux, not valid UTF-16 in the Windows environment.
  ASSERT_TRUE(env::set("MONITOR_TEST_ENV", "bad\xED\xA0\x80").ok());
  EXPECT_EQ(env::get("MONITOR_TEST_ENV"), std::nullopt);
  EXPECT_TRUE(env::is_set("MONITOR_TEST_ENV"));
  auto r = env::lookup("MONITOR_TEST_ENV");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "environment variable was not valid unicode");
}

TEST(Env, LookupOfMissingVariableSaysNotFound) {
  env::ScopedOverride guard("MONITOR_TEST_MISSING", std::nullopt);
  auto r = env::lookup("MONITOR_TEST_MISSING");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "environment variable not found");
}

TEST(Env, RefusesValuesTheEnvironmentCannotHold) {
  EXPECT_FALSE(env::set("A=B", "x").ok());
  EXPECT_FALSE(env::set("", "x").ok());
  EXPECT_FALSE(env::set("MONITOR_TEST_NUL", std::string("a\0b", 3)).ok());
}

TEST(Env, ScopedOverrideRestoresPreviousState) {
  env::ScopedOverride outer("MONITOR_TEST_SCOPE", "before");
  {
    env::ScopedOverride inner("MONITOR_TEST_SCOPE", std::nullopt);
    EXPECT_FALSE(env::is_set("MONITOR_TEST_SCOPE"));
  }
  EXPECT_EQ(env::get("MONITOR_TEST_SCOPE"), "before");
}

TEST(Env, ConcurrentReadersAndWritersDoNotCrash) {
  env::ScopedOverride guard("MONITOR_TEST_RACE", "0");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2) {
          (void)env::set("MONITOR_TEST_RACE_" + std::to_string(i % 50), std::to_string(i));
        } else {
          (void)env::get("MONITOR_TEST_RACE");
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int i = 0; i < 50; ++i) env::unset("MONITOR_TEST_RACE_" + std::to_string(i));
  EXPECT_EQ(env::get("MONITOR_TEST_RACE"), "0");
}

}  // namespace
}  // namespace monitor
