#include "app/application_directory.h"

#include <unistd.h>

#include "platform/executable_path.h"

namespace monitor {

Status enter_directory_of(const Result<std::filesystem::path>& executable) {
  if (!executable) return executable.error();
  const auto folder = executable->parent_path();
  if (folder.empty()) return Error("Could not determine the application directory");
  if (::chdir(folder.c_str()) != 0) return Error::from_errno();
  return ok_status();
}

Status enter_application_directory() { return enter_directory_of(platform::executable_path()); }

}  // namespace monitor
