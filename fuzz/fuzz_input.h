// The fuzzer's input as text, and a check that stops the run loudly when a property fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace monitor::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The big-endian 16- and 32-bit numbers at p (lengths and sequence numbers in the inputs).
inline std::size_t be16(const uint8_t* p) { return std::size_t{p[0]} << 8 | p[1]; }
inline std::uint32_t be32(const uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Whether the segments of one stream so far each began where the one before ended.
struct InOrder {
  bool in_order = true;
  bool started = false;
  std::uint32_t next = 0;
  void segment(std::uint32_t seq, std::size_t len) {
    if (started && seq != next) in_order = false;
    started = true;
    next = seq + static_cast<std::uint32_t>(len);
  }
};

// A failed property is a finding like a crash: libFuzzer keeps the input.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

}  // namespace monitor::fuzz
