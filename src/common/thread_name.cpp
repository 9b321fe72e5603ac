#include "common/thread_name.h"

#include <pthread.h>

namespace monitor {
namespace {
thread_local std::string g_thread_name;
}

std::string os_thread_name(std::string_view full_name) {
  size_t n = std::min<size_t>(full_name.size(), 15);
  // Step back over continuation bytes so no sequence is cut.
  if (n < full_name.size()) {
    while (n > 0 && (static_cast<unsigned char>(full_name[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(full_name.substr(0, n));
}

void set_current_thread_name(std::string_view full_name) {
  g_thread_name.assign(full_name);
  pthread_setname_np(pthread_self(), os_thread_name(full_name).c_str());
}

const std::string& current_thread_name() { return g_thread_name; }

}  // namespace monitor
