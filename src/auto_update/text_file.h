// Writes a whole text into a file, for the scripts and markers of the self-update.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace monitor::update {

// Opens the file write-only, created with mode 0600 when missing, with the extra open flags
// (O_EXCL, O_TRUNC, O_NOFOLLOW...), and writes every byte of text. The operating system's error
// otherwise.
Status write_text_file(const std::filesystem::path& path, std::string_view text, int extra_open_flags);

}  // namespace monitor::update
