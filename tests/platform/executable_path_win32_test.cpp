#include <gtest/gtest.h>

#include "platform/executable_path.h"

namespace monitor::platform {
namespace {

TEST(ExecutablePath, IsTheFullPathOfThisProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path.ok()) << path.error().display();
  EXPECT_TRUE(path->is_absolute()) << path->u8string().size();
  EXPECT_EQ(path->filename(), "platform_test.exe");
}

}  // namespace
}  // namespace monitor::platform
