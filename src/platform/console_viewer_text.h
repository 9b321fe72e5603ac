// How the console tray shows a viewer's text on a terminal: LF line ends, and a change of text as
// one short line instead of the text again, so that the menu stays within reach.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace monitor::platform {

// The viewer texts use CR LF; a terminal wants LF.
std::string to_terminal_lines(std::string_view text);

struct ViewerChange {
  // The lines (not counting empty ones) that `now` has beyond what `before` showed; when `now`
  // does not continue `before` (cleared, or lines removed from the middle), those after the last
  // line of `before` that `now` still has, or else all of them.
  std::size_t new_lines = 0;
  // The last non-empty line of `now` without a leading time stamp and kind ("[...] DEBUG: "), in
  // terminal form, cut to max_newest code points ("..." marks a cut).
  std::string newest;
};

ViewerChange describe_viewer_change(std::string_view before, std::string_view now, std::size_t max_newest);

}  // namespace monitor::platform
