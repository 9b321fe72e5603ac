#include <windows.h>

#include <string>

#include "platform/executable_path.h"

namespace monitor::platform {

Result<std::filesystem::path> executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return Error::from_os(static_cast<int>(GetLastError()));
    // A full buffer means the path was cut: try a larger one (paths reach 32767 units).
    if (n < path.size()) {
      path.resize(n);
      return std::filesystem::path(path);
    }
    if (path.size() >= 32768) return Error::from_os(ERROR_INSUFFICIENT_BUFFER);
    path.resize(path.size() * 2);
  }
}

}  // namespace monitor::platform
