#include "auto_update/update_health.h"

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "auto_update/text_file.h"
#include "auto_update/update_settings.h"

// Windows has no such flag; making a symbolic link there takes a privilege of its own.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif

namespace monitor::update {
namespace {

namespace fs = std::filesystem;

bool is_token(std::string_view token) {
  return token.size() == 32 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Result<fs::path> resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return Error::from_os(ec.value());
  return resolved;
}

// True when inner lies strictly inside outer, compared component by component.
bool strictly_inside(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end() && i != inner.end();
}

}  // namespace

Status write_health_marker(std::string_view marker_path, std::string_view token, std::string_view version,
                           const Result<fs::path>& executable) {
  const fs::path marker{std::string(marker_path)};
  if (!is_token(token) || marker.filename().string() != kHealthMarker) return Error("invalid update health token/path");
  if (!executable) return executable.error();
  const fs::path app_dir = executable->parent_path();
  if (app_dir.empty()) return Error("no application directory");
  auto updates = resolved_path(app_dir / kUpdatesFolder);
  if (!updates) return std::move(updates).error();
  const fs::path marker_dir = marker.parent_path();
  if (marker_dir.empty()) return Error("no health marker directory");
  auto folder = resolved_path(marker_dir);
  if (!folder) return std::move(folder).error();
  if (!strictly_inside(*folder, *updates)) return Error("health marker is outside update staging");

  // The marker itself is never followed through a link: it is written where the check allowed.
  return write_text_file(marker, std::string(version) + "|" + std::string(token), O_TRUNC | O_NOFOLLOW);
}

}  // namespace monitor::update
