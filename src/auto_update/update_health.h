// The new version's half of the update handshake: the health marker that tells the update helper
// this start got far enough.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace monitor::update {

// Writes "{version}|{token}" to marker_path as given, replacing its content. Errors: "invalid
// update health token/path" (the token is not 32 hexadecimal digits or the file is not named
// health.txt); "no application directory"; "no health marker directory"; "health marker is
// outside update staging" (its folder is not strictly inside the executable's .updates folder,
// both resolved); the operating system's error otherwise.
Status write_health_marker(std::string_view marker_path, std::string_view token, std::string_view version,
                           const Result<std::filesystem::path>& executable);

}  // namespace monitor::update
