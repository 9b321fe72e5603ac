#include "app/application_directory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/executable_path.h"

namespace monitor {

Status enter_directory_of(const Result<std::filesystem::path>& executable) {
  if (!executable) return executable.error();
  const auto folder = executable->parent_path();
  if (folder.empty()) return Error("Could not determine the application directory");
#ifdef _WIN32
  if (!SetCurrentDirectoryW(folder.c_str())) return Error::from_os(static_cast<int>(GetLastError()));
#else
  if (::chdir(folder.c_str()) != 0) return Error::from_errno();
#endif
  return ok_status();
}

Status enter_application_directory() { return enter_directory_of(platform::executable_path()); }

}  // namespace monitor
