// Captured frames: both decoders terminate on any bytes, and a payload they give lies inside the
// frame.
#include "capture/frame_decoder.h"
#include "capture/ipv4_tcp_frame.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  const std::span<const std::uint8_t> frame(data, size);
  auto inside = [&](std::span<const std::uint8_t> payload) {
    return payload.empty() || (payload.data() >= data && payload.data() + payload.size() <= data + size);
  };
  if (auto segment = decode_frame(frame)) fuzz::require(inside(segment->payload), "the payload lies inside the frame");
  if (auto strict = decode_ipv4_tcp_frame(frame)) {
    fuzz::require(inside(strict->segment.payload), "the strict payload lies inside the frame");
  }
  return 0;
}
