// Windows only: UTF-16 conversion, the UTF-16 environment and thread descriptions.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/env.h"
#include "support/env/scoped_override.h"
#include "common/thread_name.h"
#include "common/wide_text.h"

namespace monitor {
namespace {

TEST(WideText, ConvertsBothWaysAndKeepsLoneSurrogatesApart) {
  const struct {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"caf\xC3\xA9", L"caf\u00E9"},
      {"\xF0\x9F\x8D\x95 pizza", L"\xD83C\xDF55 pizza"},
      {"\xED\xA0\x80 lone high", L"\xD800 lone high"},
      {"lone low \xED\xBF\xBF", L"lone low \xDFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_wide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(from_wide(c.wide), c.utf8) << c.utf8;
  }
  EXPECT_EQ(to_wide("bad\xFF byte"), L"bad\uFFFD byte");
  EXPECT_EQ(to_wide("cut \xE2\x82"), L"cut \uFFFD\uFFFD") << "each ill-formed byte";
}

TEST(WindowsEnv, EmptyValueIsSetAndRemovalIsSeenByTheSystem) {
  env::ScopedOverride guard("MONITOR_TEST_EMPTY", "");
  EXPECT_TRUE(env::is_set("MONITOR_TEST_EMPTY"));
  EXPECT_EQ(env::get("MONITOR_TEST_EMPTY"), "");
  ASSERT_TRUE(env::set("MONITOR_TEST_EMPTY", "caf\xC3\xA9").ok());
  wchar_t value[16] = {};
  EXPECT_EQ(GetEnvironmentVariableW(L"MONITOR_TEST_EMPTY", value, 16), 4u);
  EXPECT_STREQ(value, L"caf\u00E9");
  env::unset("MONITOR_TEST_EMPTY");
  EXPECT_EQ(GetEnvironmentVariableW(L"MONITOR_TEST_EMPTY", value, 16), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(WindowsEnv, LongValueIsReadWhole) {
  const std::string value(5000, 'v');
  env::ScopedOverride guard("MONITOR_TEST_LONG", value);
  EXPECT_EQ(env::get("MONITOR_TEST_LONG"), value);
}

TEST(WindowsThreadName, DescriptionKeepsTheWholeName) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get_description = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!get_description) GTEST_SKIP() << "this system has no thread descriptions";
  set_current_thread_name("windows-system-tray");
  PWSTR description = nullptr;
  ASSERT_TRUE(SUCCEEDED(get_description(GetCurrentThread(), &description)));
  EXPECT_STREQ(description, L"windows-system-tray");
  LocalFree(description);
}

}  // namespace
}  // namespace monitor
