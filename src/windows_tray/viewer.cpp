#include "windows_tray/viewer.h"

#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"

namespace monitor::tray {

std::string_view viewer_title(ViewerKind kind) {
  return kind == ViewerKind::error_log ? "Monitor - error log (current session, latest 500 errors)"
                                       : "Monitor - TCP diagnostics and order captures (save from tray menu)";
}

std::string_view viewer_property(ViewerKind kind) {
  return kind == ViewerKind::error_log ? "Monitor.ErrorWindow" : "Monitor.DebugWindow";
}

std::optional<ViewerText> viewer_source(ViewerKind kind, std::uint64_t shown) {
  if (kind == ViewerKind::error_log) {
    auto s = error_log_snapshot(shown);
    if (!s) return std::nullopt;
    return ViewerText{s->generation, std::move(s->text)};
  }
  auto s = debug_history_snapshot(shown);
  if (!s) return std::nullopt;
  return ViewerText{s->version, std::move(s->text)};
}

platform::WindowId ViewerRegistry::get(ViewerKind kind) const {
  auto it = open_.find(kind);
  return it == open_.end() ? 0 : it->second;
}

void ViewerRegistry::set(ViewerKind kind, platform::WindowId viewer) { open_[kind] = viewer; }

void ViewerRegistry::clear_if(ViewerKind kind, platform::WindowId viewer) {
  auto it = open_.find(kind);
  if (it != open_.end() && it->second == viewer) open_.erase(it);
}

bool caret_at_end(platform::TextSelection selection, std::size_t text_length) {
  return selection.start == selection.end && selection.start >= text_length;
}

bool show_viewer_text(platform::TrayBackend& backend, platform::WindowId viewer, std::string_view text) {
  const auto selection = backend.selection(viewer);
  const bool at_end = caret_at_end(selection, backend.text_length(viewer));
  const auto first_line = backend.first_visible_line(viewer);
  if (!backend.set_text(viewer, text)) return false;
  if (at_end) {
    const auto end = backend.text_length(viewer);
    backend.set_selection(viewer, {end, end});
    backend.scroll_caret(viewer);
  } else {
    backend.set_selection(viewer, selection);
    const auto now_first = backend.first_visible_line(viewer);
    backend.scroll_lines(viewer, static_cast<std::ptrdiff_t>(first_line) - static_cast<std::ptrdiff_t>(now_first));
  }
  return true;
}

}  // namespace monitor::tray
