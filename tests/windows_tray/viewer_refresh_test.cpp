#include "windows_tray/viewer.h"

#include <gtest/gtest.h>

#include "windows_tray/fake_tray_backend.h"

namespace monitor::tray {
namespace {

using platform::TextSelection;

TEST(ViewerRefresh, KeepsTheReadersPlaceOrFollowsTheEnd) {
  struct Case {
    const char* name;
    TextSelection before;
    std::size_t old_length;
    std::size_t old_first_line;
    std::size_t first_line_after_set;
    std::size_t new_length;
    TextSelection after;
    bool follows_end;
    std::ptrdiff_t line_scroll;  // when not following
  };
  const Case cases[] = {
      {"caret at the end follows", {10, 10}, 10, 3, 0, 25, {25, 25}, true, 0},
      {"caret past the end follows", {12, 12}, 10, 3, 0, 25, {25, 25}, true, 0},
      {"empty control follows", {0, 0}, 0, 0, 0, 7, {7, 7}, true, 0},
      {"caret inside stays with its lines", {3, 3}, 10, 4, 0, 25, {3, 3}, false, 4},
      {"range ending at the end stays", {5, 10}, 10, 2, 0, 25, {5, 10}, false, 2},
      {"range inside stays", {2, 6}, 10, 0, 0, 25, {2, 6}, false, 0},
      {"control scrolled further after the rewrite scrolls back", {1, 1}, 10, 2, 5, 25, {1, 1}, false, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeTrayBackend backend;
    auto id = *backend.create_viewer("viewer");
    auto& control = backend.viewers[id];
    control.text.assign(c.old_length, 'x');
    control.selection = c.before;
    control.first_line = c.old_first_line;
    backend.first_line_after_set = c.first_line_after_set;

    ASSERT_TRUE(show_viewer_text(backend, id, std::string(c.new_length, 'y')));
    EXPECT_EQ(control.text, std::string(c.new_length, 'y'));
    EXPECT_EQ(control.selection, c.after);
    const bool scrolled_caret = backend.journal.back() == "scroll_caret " + std::to_string(id);
    EXPECT_EQ(scrolled_caret, c.follows_end);
    if (c.follows_end) {
      EXPECT_TRUE(backend.line_scrolls.empty());
    } else {
      EXPECT_EQ(backend.line_scrolls, std::vector<std::ptrdiff_t>{c.line_scroll});
    }
  }
}

TEST(ViewerRefresh, FailedRewriteChangesNothingElse) {
  testing::FakeTrayBackend backend;
  auto id = *backend.create_viewer("viewer");
  backend.viewers[id] = {"old", {1, 2}, 4};
  backend.fail_set_text = true;
  EXPECT_FALSE(show_viewer_text(backend, id, "new"));
  EXPECT_EQ(backend.viewers[id].text, "old");
  EXPECT_EQ(backend.viewers[id].selection, (TextSelection{1, 2}));
  EXPECT_TRUE(backend.line_scrolls.empty());
}

TEST(ViewerRegistry, ForgetsOnlyTheWindowItNames) {
  ViewerRegistry registry;
  registry.set(ViewerKind::debug, 7);
  registry.set(ViewerKind::error_log, 8);
  registry.clear_if(ViewerKind::debug, 9);
  EXPECT_EQ(registry.get(ViewerKind::debug), 7u);
  registry.clear_if(ViewerKind::debug, 7);
  EXPECT_EQ(registry.get(ViewerKind::debug), 0u);
  EXPECT_EQ(registry.get(ViewerKind::error_log), 8u);
}

}  // namespace
}  // namespace monitor::tray
