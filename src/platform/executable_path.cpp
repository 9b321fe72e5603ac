#include "platform/executable_path.h"

#include <system_error>

namespace monitor::platform {

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::from_os(ec.value());
  return path;
}

}  // namespace monitor::platform
