// What every part of the self-update agrees on: the update feed, the names in the staging folder,
// the flags and variables between the program and its update helper, and the whole-text rules
// for versions and checksums.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"

namespace monitor::update {

// The setting that names the update feed host; the check script allows that host alone.
inline constexpr std::string_view kFeedHostSetting = "MONITOR_UPDATE_FEED_HOST";
inline constexpr std::string_view kDefaultFeedHost = "updates.zarnmonitor.com";
#ifdef _WIN32
inline constexpr std::string_view kFeedPath = "/windows/latest.json";
#else
inline constexpr std::string_view kFeedPath = "/linux/latest.json";
#endif

// Folders and files.
inline constexpr std::string_view kUpdatesFolder = ".updates";
inline constexpr std::string_view kStagePrefix = "pending-";
inline constexpr std::string_view kReadyMarker = "helper-ready";
inline constexpr std::string_view kHealthMarker = "health.txt";

// The command-line flags of a start by the update helper.
inline constexpr std::string_view kRestartedFlag = "--monitor-update-restarted";
inline constexpr std::string_view kRolledBackFlag = "--monitor-update-rolled-back";
inline constexpr std::string_view kReplaceFailedFlag = "--monitor-update-replace-failed";
inline constexpr std::string_view kFlagPrefix = "--monitor-update-";

// The health handshake's variables, set by the helper for the new version only.
inline constexpr std::string_view kHealthFileVariable = "MONITOR_UPDATE_HEALTH_FILE";
inline constexpr std::string_view kHealthTokenVariable = "MONITOR_UPDATE_HEALTH_TOKEN";

// The feed host setting (kDefaultFeedHost when unset or empty), lower-cased. Error: the setting
// is not a DNS host name (letters, digits and hyphens in dot-separated labels).
Result<std::string> feed_host_setting();

// "https://{host}" followed by kFeedPath.
std::string feed_url(std::string_view host);

// "major.minor.patch": three runs of ASCII digits joined by dots, nothing else.
bool is_update_version(std::string_view text);
// 64 ASCII hexadecimal digits of either case, nothing else.
bool is_sha256_hex(std::string_view text);

}  // namespace monitor::update
