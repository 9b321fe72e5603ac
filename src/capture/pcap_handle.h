// Owns one libpcap handle and closes it when released.
#pragma once

#include <string>
#include <utility>

#include "common/result.h"

typedef struct pcap pcap_t;

namespace monitor {

class PcapHandle {
 public:
  PcapHandle() = default;
  explicit PcapHandle(pcap_t* handle) : handle_(handle) {}
  ~PcapHandle() { reset(); }
  PcapHandle(PcapHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  PcapHandle& operator=(PcapHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  PcapHandle(const PcapHandle&) = delete;
  PcapHandle& operator=(const PcapHandle&) = delete;

  pcap_t* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Closes the handle (pcap_close), if any.
  void reset();

 private:
  pcap_t* handle_ = nullptr;
};

// Opens a pcap file for reading (an offline handle).
Result<PcapHandle> open_pcap_file(const std::string& path);

}  // namespace monitor
