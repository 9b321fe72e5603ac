#include "auto_update/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace monitor::update {

Status write_text_file(const std::filesystem::path& path, std::string_view text, int extra_open_flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_open_flags, 0600);
  if (fd < 0) return Error::from_errno();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = Error::from_errno();
      ::close(fd);
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Error::from_errno();
  return ok_status();
}

}  // namespace monitor::update
