// Opening a live capture on one device with given settings, and waiting for its packets. Shared
// by captures that choose their own devices, filters and messages.
#pragma once

#include <chrono>
#include <string>

#include "capture/pcap_handle.h"
#include "common/result.h"

namespace monitor {

struct LiveCaptureOptions {
  bool promiscuous = false;
  int snap_length = 262144;
  int kernel_buffer_bytes = 16 * 1024 * 1024;
  int read_timeout_ms = 1000;
  std::string filter;  // BPF filter text, compiled optimised
};

// Creates the handle for the device, sets promiscuous and immediate mode, the snapshot length,
// the kernel buffer and the read time-out, activates it (a warning is not a failure), requires
// Ethernet, makes reads non-blocking and installs the filter, in that order. Errors: the capture
// library's own text, or "unsupported link type Linktype(N)".
Result<PcapHandle> open_live_capture(const std::string& device, const LiveCaptureOptions& options);

// Waits up to `timeout` for the handle to have a packet to read (on its selectable descriptor);
// where it has none, simply sleeps.
void wait_for_packets(const PcapHandle& handle, std::chrono::milliseconds timeout);

}  // namespace monitor
