// A tray backend for tests: records every call in a journal and answers as the test set it up.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/stop_flags.h"
#include "platform/tray_backend.h"

namespace monitor::testing {

class FakeTrayBackend final : public platform::TrayBackend {
 public:
  struct TextControl {
    std::string text;
    platform::TextSelection selection;
    std::size_t first_line = 0;
  };

  ~FakeTrayBackend() override {
    if (on_destroy) on_destroy();
  }

  // Set by the test.
  std::optional<std::string> create_error;
  std::optional<std::string> loop_error;
  bool loop_throws = false;  // the message loop fails unexpectedly
  std::function<void()> on_create;   // runs first in create_tray (on the tray thread)
  std::function<void()> on_destroy;  // runs when the backend is released
  int menu_choice = 0;
  platform::SaveAsOutcome save_outcome;
  std::optional<std::string> create_viewer_error;
  std::optional<std::string> timer_error;
  std::optional<std::string> property_error;
  bool fail_set_text = false;
  // The first visible line the control shows right after its text is replaced.
  std::size_t first_line_after_set = 0;

  // Seen by the test.
  std::vector<std::string> journal;
  std::vector<platform::MenuEntry> last_menu;
  std::vector<std::pair<std::string, platform::BoxIcon>> boxes;
  std::vector<platform::SaveAsDialog> dialogs;
  std::map<platform::WindowId, TextControl> viewers;
  std::map<std::string, platform::WindowId> properties;  // on the tray window
  std::vector<std::ptrdiff_t> line_scrolls;
  platform::TrayEvents* events = nullptr;

  // A user closing a viewer window.
  void user_closes(platform::WindowId viewer) { destroy_viewer(viewer); }

  Status create_tray(platform::TrayEvents& e) override {
    if (on_create) on_create();
    events = &e;
    journal.push_back("create_tray");
    if (create_error) return Error(*create_error);
    return ok_status();
  }
  Status run_message_loop() override {
    if (loop_throws) throw std::runtime_error("unexpected");
    if (loop_error) return Error(*loop_error);
    return ok_status();
  }
  void remove_icon() override {
    journal.push_back(std::string("remove_icon exit_requested=") + (exit_requested.load() ? "1" : "0"));
  }
  void destroy_tray() override {
    std::vector<platform::WindowId> open;
    for (const auto& [id, v] : viewers) open.push_back(id);
    for (auto id : open) destroy_viewer(id);
    journal.push_back("destroy_tray");
    events->on_tray_destroyed();
  }
  int track_menu(const std::vector<platform::MenuEntry>& entries) override {
    last_menu = entries;
    journal.push_back("track_menu");
    return menu_choice;
  }
  void message_box(std::string_view text, platform::BoxIcon icon) override {
    boxes.emplace_back(std::string(text), icon);
  }
  platform::SaveAsOutcome save_as(const platform::SaveAsDialog& dialog) override {
    dialogs.push_back(dialog);
    return save_outcome;
  }
  Result<platform::WindowId> create_viewer(std::string_view title) override {
    journal.push_back("create_viewer " + std::string(title));
    if (create_viewer_error) return Error(*create_viewer_error);
    platform::WindowId id = ++last_id_;
    viewers[id];
    return id;
  }
  bool is_window(platform::WindowId viewer) override { return viewers.count(viewer) != 0; }
  void restore_and_raise(platform::WindowId viewer) override {
    journal.push_back("restore_and_raise " + std::to_string(viewer));
  }
  void bring_to_front(platform::WindowId viewer) override {
    journal.push_back("bring_to_front " + std::to_string(viewer));
  }
  void destroy_viewer(platform::WindowId viewer) override {
    if (!viewers.erase(viewer)) return;
    journal.push_back("destroy_viewer " + std::to_string(viewer));
    if (events) events->on_viewer_destroyed(viewer);
  }
  Status start_timer(platform::WindowId viewer, std::chrono::milliseconds period) override {
    journal.push_back("start_timer " + std::to_string(viewer) + " " + std::to_string(period.count()));
    if (timer_error) return Error(*timer_error);
    return ok_status();
  }
  void stop_timer(platform::WindowId) override {}
  Status set_tray_property(std::string_view name, platform::WindowId viewer) override {
    if (property_error) return Error(*property_error);
    properties[std::string(name)] = viewer;
    return ok_status();
  }
  void clear_tray_property(std::string_view name, platform::WindowId viewer) override {
    if (auto it = properties.find(std::string(name)); it != properties.end() && it->second == viewer) {
      properties.erase(it);
    }
  }
  platform::TextSelection selection(platform::WindowId viewer) override { return viewers[viewer].selection; }
  std::size_t text_length(platform::WindowId viewer) override { return viewers[viewer].text.size(); }
  std::size_t first_visible_line(platform::WindowId viewer) override { return viewers[viewer].first_line; }
  Status set_text(platform::WindowId viewer, std::string_view text) override {
    journal.push_back("set_text " + std::to_string(viewer));
    if (fail_set_text) return Error("set text failed");
    auto& control = viewers[viewer];
    control.text.assign(text);
    control.selection = {0, 0};  // a text control drops its selection when its text is replaced
    control.first_line = first_line_after_set;
    return ok_status();
  }
  void set_selection(platform::WindowId viewer, platform::TextSelection selection) override {
    viewers[viewer].selection = selection;
  }
  void scroll_caret(platform::WindowId viewer) override {
    journal.push_back("scroll_caret " + std::to_string(viewer));
  }
  void scroll_lines(platform::WindowId, std::ptrdiff_t lines) override { line_scrolls.push_back(lines); }

 private:
  platform::WindowId last_id_ = 0;
};

}  // namespace monitor::testing
