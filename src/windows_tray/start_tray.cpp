#include "windows_tray/start_tray.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/os_error.h"
#include "common/stop_flags.h"
#include "common/thread_name.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "windows_tray/tray_controller.h"

namespace monitor::tray {
namespace {

constexpr auto kPollSlice = std::chrono::milliseconds(10);

// A one-message channel between the tray thread and start_tray.
struct StartChannel {
  std::mutex mu;
  std::optional<Status> result;
  int senders = 0;
  bool receiver_gone = false;
};

class StartSender {
 public:
  explicit StartSender(std::shared_ptr<StartChannel> channel) : channel_(std::move(channel)) {
    std::lock_guard lock(channel_->mu);
    ++channel_->senders;
  }
  StartSender(const StartSender& other) : StartSender(other.channel_) {}
  StartSender& operator=(const StartSender&) = delete;
  ~StartSender() {
    std::lock_guard lock(channel_->mu);
    --channel_->senders;
  }

  // False when nobody receives any more or the one message was already sent.
  bool send(Status result) {
    std::lock_guard lock(channel_->mu);
    if (channel_->receiver_gone || channel_->result) return false;
    channel_->result = std::move(result);
    return true;
  }

 private:
  std::shared_ptr<StartChannel> channel_;
};

// Sets up the backend, reports the start, runs the message loop.
Status run_tray(const TrayBackendFactory& factory, StartSender& sender, bool& started) {
  std::unique_ptr<platform::TrayBackend> backend = factory();
  if (!backend) return Error("could not create the tray backend");
  TrayController controller(*backend);
  if (Status created = backend->create_tray(controller); !created) return created;
  started = true;
  sender.send(ok_status());
  Status loop = backend->run_message_loop();
  if (!loop) {
    set_debug_session(false);
    return loop;
  }
  backend->remove_icon();
  return ok_status();
}

void tray_thread(TrayBackendFactory factory, StartSender sender) {
  set_current_thread_name("windows-system-tray");
  bool started = false;
  try {
    StartSender second(sender);
    Status result = run_tray(factory, second, started);
    if (!result && !sender.send(result) && started) {
      // Start-up is over: nobody receives the text any more, so it goes to the error log.
      record_error("System tray stopped: " + result.error().display());
    }
  } catch (...) {
    if (started) {
      // The tray and its viewers are gone, so nothing could end the debug session any more.
      set_debug_session(false);
      record_error("System tray stopped: unexpected failure of the tray thread");
    }
  }
}

}  // namespace

Status start_tray(TrayBackendFactory factory, Clock& clock) {
  exit_requested.store(false);
  auto channel = std::make_shared<StartChannel>();
  try {
    std::thread(tray_thread, std::move(factory), StartSender(channel)).detach();
  } catch (const std::system_error& e) {
    return Error("could not start tray thread: " + os_error_text(e.code().value()));
  }
  std::optional<Status> received;
  bool closed = false;
  clock.sleep_sliced(kTrayStartTimeout, kPollSlice, [&] {
    std::lock_guard lock(channel->mu);
    if (channel->result) received = std::move(channel->result);
    closed = channel->senders == 0;
    return received.has_value() || closed;
  });
  {
    std::lock_guard lock(channel->mu);
    channel->receiver_gone = true;
    if (!received && channel->result) received = std::move(channel->result);
    closed = channel->senders == 0;
  }
  if (received) return std::move(*received);
  if (closed) return Error("tray initialization timed out: channel is empty and sending half is closed");
  return Error("tray initialization timed out: timed out waiting on channel");
}

}  // namespace monitor::tray

