#include <windows.h>
#include <shellapi.h>

#include "common/wide_text.h"
#include "platform/command_line.h"

namespace monitor::platform {

std::vector<std::string> command_line_arguments() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (!args) return out;
  for (int i = 0; i < count; ++i) out.push_back(from_wide(args[i]));
  ::LocalFree(args);
  return out;
}

}  // namespace monitor::platform
