#include "auto_update/update_settings.h"

#include "common/env.h"
#include "common/text.h"

namespace monitor::update {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  char previous = '.';
  for (char c : host) {
    if (c == '.') {
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else if ((c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '-') {
      if (c == '-' && label == 0) return false;
      if (++label > 63) return false;
    } else {
      return false;
    }
    previous = c;
  }
  return label > 0 && previous != '-';
}

}  // namespace

Result<std::string> feed_host_setting() {
  auto value = env::get(kFeedHostSetting);
  if (!value || trim_ascii(*value).empty()) return std::string(kDefaultFeedHost);
  std::string host = ascii_lower(trim_ascii(*value));
  if (!is_host_name(host)) return Error(std::string(kFeedHostSetting) + " is not a host name");
  return host;
}

std::string feed_url(std::string_view host) { return "https://" + std::string(host) + std::string(kFeedPath); }

bool is_update_version(std::string_view text) {
  int groups = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (is_ascii_digit(c)) {
      ++digits;
    } else if (c == '.' && digits > 0 && groups < 2) {
      ++groups;
      digits = 0;
    } else {
      return false;
    }
  }
  return groups == 2 && digits > 0;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!is_ascii_digit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F')) return false;
  }
  return true;
}

}  // namespace monitor::update
