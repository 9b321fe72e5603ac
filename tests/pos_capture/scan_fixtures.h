// Builders of captured bytes and a capture state wired to a test receiver.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/clock/fake_clock.h"
#include "common/text.h"
#include "diagnostics/error_log.h"
#include "pos_capture/capture_state.h"
#include "pos_capture/scan_captured_payload.h"

namespace monitor::testing {

// The text as UTF-16LE bytes.
inline std::string utf16le(std::string_view utf8) {
  std::string out;
  std::size_t pos = 0;
  auto unit = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  while (pos < utf8.size()) {
    char32_t cp = next_code_point(utf8, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

inline std::string order_doc(std::string_view summary_attrs, std::string_view items = "") {
  return "<order><summary " + std::string(summary_attrs) + "/>" + std::string(items) + "</order>";
}

inline std::string item(std::string_view attrs, std::string_view body = "") {
  return "<item " + std::string(attrs) + ">" + std::string(body) + "</item>";
}

// A carry-out section with one row per entry of `detail_rows` (each the fields of a <d> row).
inline std::string vimo(std::string_view order_number, const std::vector<std::string>& detail_rows) {
  std::string out = "<vimo><o>1~" + std::string(order_number) + "</o>";
  for (const auto& row : detail_rows) out += "<d>" + row + "</d>";
  return out + "</vimo>";
}

// How often the message occurs in the program's error log so far.
inline std::size_t error_count(std::string_view message) {
  auto snapshot = error_log_snapshot(~std::uint64_t{0} - 1);
  if (!snapshot) return 0;
  std::size_t n = 0;
  for (std::size_t pos = snapshot->text.find(message); pos != std::string::npos;
       pos = snapshot->text.find(message, pos + message.size()))
    ++n;
  return n;
}

// A capture state whose queue ends in a receiver the test drains.
struct ScanHarness {
  FakeClock clock;
  std::shared_ptr<PendingCounter> pending = std::make_shared<PendingCounter>(0);
  OrderReceiver receiver;
  std::unique_ptr<CaptureState> state;

  ScanHarness() {
    auto [sender, rec] = make_order_queue();
    receiver = std::move(rec);
    state = std::make_unique<CaptureState>(std::move(sender), pending, clock);
  }

  ScanCounts scan(std::string bytes) {
    last_rest = std::move(bytes);
    return scan_captured_payload(*state, last_rest);
  }

  std::vector<CapturedOrder> drain() {
    std::vector<CapturedOrder> out;
    while (auto order = receiver.try_receive()) out.push_back(std::move(*order));
    return out;
  }

  std::string last_rest;
};

}  // namespace monitor::testing
