#include "windows_tray/debug_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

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

}  // namespace monitor::tray
