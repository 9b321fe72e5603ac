#include "diagnostics/debug_export.h"

#include <limits>

#include "common/env.h"
#include "diagnostics/debug_history.h"
#include "diagnostics/error_log.h"
#include "diagnostics/local_stamp.h"
#include "diagnostics/redact.h"

namespace monitor {
namespace {

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kArchitecture = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kArchitecture = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr std::string_view kArchitecture = "x86";
#else
constexpr std::string_view kArchitecture = "unknown";
#endif

constexpr std::uint64_t kAlwaysText = std::numeric_limits<std::uint64_t>::max();

void line(std::string& out, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  out += a;
  out += b;
  out += c;
  out += "\r\n";
}

}  // namespace

std::optional<std::string> build_debug_export(DebugHistory& history, ErrorLog& log, Clock& clock) {
  std::optional<DebugHistorySnapshot> debug = history.snapshot(kAlwaysText);
  if (!debug) return std::nullopt;
  std::optional<ErrorLogSnapshot> errors = log.snapshot(kAlwaysText);
  const std::string error_text = errors ? std::move(errors->text) : std::string(kEmptyErrorLogText);
  const std::string computer = env::get("COMPUTERNAME").value_or("(unknown)");

  std::string out;
  out.reserve(debug->text.size() + error_text.size() + 1024);
  line(out, "ZARN Monitor debug export");
  line(out, "Exported: ", local_stamp(clock.utc_now()));
  line(out, "Version: ", kProgramVersion, std::string(" (") + std::string(kArchitecture) + ")");
  line(out, "Computer: ", computer);
  line(out, "");
  line(out, "Debug history: up to ", std::to_string(kDebugHistoryCapacity),
       " messages; order/save/error events take priority over routine traffic.");
  line(out, "TCP sample/counter data covers only the current debug session.");
  line(out, "This is a manual snapshot, not a continuous log or a packet capture.");
  line(out, "");
  line(out, "=== TCP DIAGNOSTICS AND CAPTURE RESULTS ===");
  line(out, debug->text);
  line(out, "");
  line(out, "=== ERROR HISTORY (CURRENT APP SESSION) ===");
  line(out, error_text);
  return redact_secrets(out);
}

std::optional<std::string> build_debug_export() {
  return build_debug_export(process_debug_history(), process_error_log(), system_clock());
}

}  // namespace monitor
