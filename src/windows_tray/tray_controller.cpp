#include "windows_tray/tray_controller.h"

#include "common/env.h"
#include "common/os_error.h"
#include "common/stop_flags.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/debug_export.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "settings/mysql_url.h"
#include "windows_tray/debug_save.h"
#include "windows_tray/tray_menu.h"

namespace monitor::tray {
namespace {

void record_debug_session_start() {
  record_debug_event([] { return std::string(debug_events::kDebugSession); });
  record_debug_event([] { return std::string(debug_events::kTcpScope); });
  // The environment is read before the builder runs: builders run under the history's lock.
  std::string target = describe_mysql_target(env::get("PCAP_MYSQL_URL").value_or(""));
  std::string host = env::get("MSSQL_HOST").value_or("");
  std::string database = env::get("MSSQL_DATABASE").value_or("");
  record_debug_event([&] { return debug_events::database_targets(target, host, database); });
}

}  // namespace

TrayController::TrayController(platform::TrayBackend& backend, Clock& clock) : backend_(backend), clock_(clock) {}

void TrayController::on_menu_request() {
  run_command(backend_.track_menu(tray_menu(debug_session_active() != 0)));
}

void TrayController::run_command(int command) {
  switch (command) {
    case kCommandShowErrorLog:
      open_viewer(ViewerKind::error_log);
      break;
    case kCommandShowDebug:
      open_viewer(ViewerKind::debug);
      break;
    case kCommandSaveDebug:
      save_debug_export();
      break;
    case kCommandExit:
      exit();
      break;
    default:
      break;
  }
}

void TrayController::open_viewer(ViewerKind kind) {
  if (auto open = registry_.get(kind); open != 0 && backend_.is_window(open)) {
    backend_.restore_and_raise(open);
    return;
  }
  auto created = backend_.create_viewer(viewer_title(kind));
  Status timer = created ? backend_.start_timer(*created, kViewerRefreshPeriod) : ok_status();
  if (!created || !timer) {
    if (created) backend_.destroy_viewer(*created);
    std::string message = "Could not open the diagnostic window: " +
                          (created ? timer.error().display() : created.error().display());
    record_error(message);
    backend_.message_box(message, platform::BoxIcon::error);
    return;
  }
  const platform::WindowId viewer = *created;
  if (Status named = backend_.set_tray_property(viewer_property(kind), viewer); !named) {
    record_error("Could not register diagnostic window: " + named.error().display());
    backend_.destroy_viewer(viewer);
    return;
  }
  viewers_[viewer] = ViewerState{kind};
  registry_.set(kind, viewer);
  if (kind == ViewerKind::debug) {
    set_debug_session(true);
    record_debug_session_start();
  }
  refresh_viewer(viewer);
  backend_.bring_to_front(viewer);
}

void TrayController::refresh_viewer(platform::WindowId viewer) {
  auto it = viewers_.find(viewer);
  if (it == viewers_.end()) return;
  auto source = viewer_source(it->second.kind, it->second.version);
  if (!source) return;
  if (show_viewer_text(backend_, viewer, source->text)) it->second.version = source->version;
}

void TrayController::on_viewer_timer(platform::WindowId viewer) { refresh_viewer(viewer); }

void TrayController::on_viewer_destroyed(platform::WindowId viewer) {
  auto it = viewers_.find(viewer);
  if (it == viewers_.end()) return;
  const ViewerKind kind = it->second.kind;
  viewers_.erase(it);
  backend_.stop_timer(viewer);
  registry_.clear_if(kind, viewer);
  backend_.clear_tray_property(viewer_property(kind), viewer);
  if (kind == ViewerKind::debug) set_debug_session(false);
}

void TrayController::on_tray_destroyed() { set_debug_session(false); }

void TrayController::on_stop_signal() { exit(); }

void TrayController::save_debug_export() {
  auto text = build_debug_export();
  if (!text) {
    backend_.message_box(kOpenDebugViewerFirst, platform::BoxIcon::information);
    return;
  }
  auto outcome = backend_.save_as(debug_save_dialog(clock_.utc_now()));
  if (!outcome.path) {
    if (outcome.error_code == 0) return;
    std::string message = save_dialog_error_text(outcome.error_code);
    record_error(message);
    backend_.message_box(message, platform::BoxIcon::error);
    return;
  }
  const std::string shown = path_text(*outcome.path);
  if (auto written = write_export_file(*outcome.path, *text); !written) {
    std::string message = "Could not save debug information to " + shown + ": " + written.error().display();
    record_error(message);
    backend_.message_box(message, platform::BoxIcon::error);
    return;
  }
  backend_.message_box("Debug information saved to:\r\n" + shown, platform::BoxIcon::information);
}

void TrayController::exit() {
  exit_requested.store(true);
  backend_.remove_icon();
  backend_.destroy_tray();
}

}  // namespace monitor::tray
