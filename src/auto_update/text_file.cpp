#include "auto_update/text_file.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

namespace monitor::update {
namespace {

#ifdef _WIN32
// Bytes as given (no line-end translation), never inherited by a child.
int open_for_writing(const std::filesystem::path& path, int extra_open_flags) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | extra_open_flags,
                  _S_IREAD | _S_IWRITE);
}
long write_some(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 30)));
}
int close_file(int fd) { return ::_close(fd); }
#else
int open_for_writing(const std::filesystem::path& path, int extra_open_flags) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_open_flags, 0600);
}
long write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int close_file(int fd) { return ::close(fd); }
#endif

}  // namespace

Status write_text_file(const std::filesystem::path& path, std::string_view text, int extra_open_flags) {
  const int fd = open_for_writing(path, extra_open_flags);
  if (fd < 0) return Error::from_errno();
  std::size_t done = 0;
  while (done < text.size()) {
    const long n = write_some(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = Error::from_errno();
      close_file(fd);
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close_file(fd) != 0) return Error::from_errno();
  return ok_status();
}

}  // namespace monitor::update
