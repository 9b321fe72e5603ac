// The .env loader: finds ".env" in a folder or the nearest parent folder that has one and adds
// its variables to the process environment, never replacing a variable that is already set.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace monitor {

// Parses .env text: KEY=VALUE lines, optional "export ", "#" comments, single-quoted values kept
// literally, double-quoted values with \n \r \t \" \\ escapes, unquoted values trimmed and cut at
// " #". Errors name the line.
Result<std::vector<std::pair<std::string, std::string>>> parse_dotenv(std::string_view text);

// The nearest ".env" in start or one of its parents; none when there is no such file.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Loads the nearest .env from start (default: the working directory). Returns the file's path,
// or none when there is no file.
Result<std::optional<std::filesystem::path>> load_dotenv(const std::filesystem::path& start);
Result<std::optional<std::filesystem::path>> load_dotenv();

}  // namespace monitor
