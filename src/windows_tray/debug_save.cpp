#include "windows_tray/debug_save.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "common/env.h"

namespace monitor::tray {

std::string default_export_file_name(Clock::Utc now) {
  std::tm local{};
  char stamp[32] = "00000000-000000";
  if (env::local_calendar_time(std::chrono::system_clock::to_time_t(now), local)) {
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  }
  return std::string("Monitor-debug-") + stamp + ".txt";
}

platform::SaveAsDialog debug_save_dialog(Clock::Utc now) {
  return {"Save Monitor debug information",
          default_export_file_name(now),
          {{"Text files (*.txt)", "*.txt"}, {"All files (*.*)", "*.*"}},
          "txt"};
}

std::string save_dialog_error_text(std::uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
  return std::string("Could not open the debug Save As dialog (Windows dialog error 0x") + hex + ")";
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

#ifdef _WIN32
Status write_export_file(const std::filesystem::path& path, std::string_view text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Error::from_os(static_cast<int>(GetLastError()));
  std::string bytes = "\xEF\xBB\xBF";
  bytes.append(text);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
    if (!WriteFile(file, rest.data(), chunk, &written, nullptr)) {
      Error e = Error::from_os(static_cast<int>(GetLastError()));
      CloseHandle(file);
      return e;
    }
    rest.remove_prefix(written);
  }
  if (!CloseHandle(file)) return Error::from_os(static_cast<int>(GetLastError()));
  return ok_status();
}
#else
Status write_export_file(const std::filesystem::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error::from_errno();
  std::string bytes = "\xEF\xBB\xBF";
  bytes.append(text);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    auto n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = Error::from_errno();
      ::close(fd);
      return e;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return Error::from_errno();
  return ok_status();
}
#endif

}  // namespace monitor::tray
