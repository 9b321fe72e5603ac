// The payload scanner over one direction's bytes, with its decodings: the first byte chooses the
// encoding (SQL batch text as UTF-16LE, or unknown) and whether the buffer ends a message; the rest
// is scanned in two pieces as two scans of a growing buffer. A scan only ever removes bytes from the
// front of the buffer, and the capture state stays within the memory budget's holders.
#include "fuzz_input.h"
#include "pos_capture/scan_captured_payload.h"
#include "support/clock/fake_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  if (size == 0) return 0;
  static testing::FakeClock clock;
  auto [sender, receiver] = make_order_queue();
  CaptureState state(std::move(sender), std::make_shared<PendingCounter>(0), clock);
  const PayloadEncoding encoding = data[0] & 1 ? PayloadEncoding::utf16le : PayloadEncoding::unknown;
  const bool ended = data[0] & 2;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  const std::size_t half = text.size() / 2;
  std::string buffer(text.substr(0, half));
  for (const std::string_view piece : {text.substr(0, 0), text.substr(half)}) {
    buffer.append(piece);
    const std::string before = buffer;
    (void)scan_captured_payload(state, buffer, encoding, ended);
    fuzz::require(buffer.size() <= before.size(), "a scan never grows the buffer");
    fuzz::require(std::string_view(before).ends_with(buffer), "a scan removes bytes from the front only");
    while (receiver.try_receive()) receiver.finished();
  }
  return 0;
}
