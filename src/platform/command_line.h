// The process's command-line arguments, the program's own path first, as the bytes given.
#pragma once

#include <string>
#include <vector>

namespace monitor::platform {

// Empty when the command line cannot be read.
std::vector<std::string> command_line_arguments();

}  // namespace monitor::platform
