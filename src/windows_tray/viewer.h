// The two live viewer windows: the error-log viewer and the debug viewer. At most one window of
// each kind is open; each refreshes once a second and only when its source changed, keeping the
// reader's place (a caret left at the end follows new text, any other place stays).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tray_backend.h"

namespace monitor::tray {

enum class ViewerKind { error_log = 0, debug = 1 };

inline constexpr std::chrono::milliseconds kViewerRefreshPeriod{1000};
// The version a viewer starts with, so that its first refresh always shows text.
inline constexpr std::uint64_t kNeverShown = ~std::uint64_t{0};

std::string_view viewer_title(ViewerKind kind);
// The tray window's property that names the open viewer of the kind: "Monitor.ErrorWindow" or
// "Monitor.DebugWindow".
std::string_view viewer_property(ViewerKind kind);

struct ViewerText {
  std::uint64_t version;
  std::string text;
};

// The kind's source text when its version differs from `shown`: the error log, or the debug
// history while a debug session is open.
std::optional<ViewerText> viewer_source(ViewerKind kind, std::uint64_t shown);

// Which window of each kind is open; the only record of it.
class ViewerRegistry {
 public:
  // 0 when none is open.
  platform::WindowId get(ViewerKind kind) const;
  void set(ViewerKind kind, platform::WindowId viewer);
  // Forgets the entry only when it names this very window.
  void clear_if(ViewerKind kind, platform::WindowId viewer);

 private:
  std::map<ViewerKind, platform::WindowId> open_;
};

// "At end": an empty selection at or past the end of the text.
bool caret_at_end(platform::TextSelection selection, std::size_t text_length);

// Replaces the control's text, then puts the caret at the new end when it was at the end, or
// restores the selection and the first visible line. False (nothing else done) when replacing
// the text failed.
bool show_viewer_text(platform::TrayBackend& backend, platform::WindowId viewer, std::string_view text);

}  // namespace monitor::tray
