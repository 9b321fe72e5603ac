// Moving into the executable's folder at start-up.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace monitor {

// Makes the running executable's folder the working directory. Errors: the operating system's
// error, or "Could not determine the application directory" when the path has no folder.
Status enter_application_directory();

// The same for a given executable path (or the error of determining it).
Status enter_directory_of(const Result<std::filesystem::path>& executable);

}  // namespace monitor
