// The running executable's full path.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace monitor::platform {

// The operating system's error when the path cannot be determined.
Result<std::filesystem::path> executable_path();

}  // namespace monitor::platform
