// Capture devices as the capture library lists them (pcap_findalldevs), copied into plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/ip_address.h"
#include "common/result.h"

namespace monitor {

// Bits of the library's device flags word.
inline constexpr std::uint32_t kDeviceLoopback = 0x1;
inline constexpr std::uint32_t kDeviceUp = 0x2;
inline constexpr std::uint32_t kDeviceRunning = 0x4;
inline constexpr std::uint32_t kDeviceConnectionStatusMask = 0x30;
inline constexpr std::uint32_t kDeviceDisconnected = 0x20;

struct CaptureDevice {
  std::string name;
  std::optional<std::string> description;
  std::vector<DeviceAddress> addresses;  // list order; only the address of each record
  std::uint32_t flags = 0;
};

// The machine's capture devices in the driver's order; the library's error text on failure.
Result<std::vector<CaptureDevice>> list_capture_devices();

}  // namespace monitor
