#include "common/thread_name.h"

#ifdef _WIN32
#include <windows.h>

#include "common/wide_text.h"
#else
#include <pthread.h>
#endif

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
#ifdef _WIN32
  // Windows keeps the whole name (debuggers and crash dumps show it). SetThreadDescription came
  // with Windows 10 1607, so it is looked up rather than linked.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(GetCurrentThread(), to_wide(full_name).c_str());
#else
  pthread_setname_np(pthread_self(), os_thread_name(full_name).c_str());
#endif
}

const std::string& current_thread_name() { return g_thread_name; }

}  // namespace monitor
