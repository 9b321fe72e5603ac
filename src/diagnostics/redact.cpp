#include "diagnostics/redact.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>

#include "common/env.h"
#include "common/text.h"
#include "settings/mysql_url.h"

namespace monitor {

namespace {

void add_form(std::vector<std::string>& forms, std::string form) {
  if (form.empty() || std::find(forms.begin(), forms.end(), form) != forms.end()) return;
  forms.push_back(std::move(form));
}

// A password as given and percent-encoded.
void add_password(std::vector<std::string>& forms, const std::string& password) {
  add_form(forms, password);
  add_form(forms, percent_encode(password));
}

}  // namespace

std::shared_ptr<const std::vector<std::string>> current_secret_forms() {
  // Worked out again only when the environment changed since the last call.
  static std::mutex mu;
  static std::uint64_t cached_version = 0;
  static std::shared_ptr<const std::vector<std::string>> cached;
  const std::uint64_t version = env::version();  // before the reads: a later change is seen next time
  std::lock_guard lock(mu);
  if (cached && version == cached_version) return cached;
  auto forms = std::make_shared<std::vector<std::string>>();
  for (std::string_view name : kPasswordSettings) {
    if (std::optional<std::string> value = env::get(name)) add_password(*forms, *value);
  }
  for (std::string_view name : kUrlSettings) {
    std::optional<std::string> url = env::get(name);
    if (!url) continue;
    if (auto written = mysql_url_password_text(*url)) {
      add_form(*forms, std::string(*written));  // also a lower-case or partial encoding as written
      add_password(*forms, percent_decode(*written));
    }
  }
  cached_version = version;
  cached = std::move(forms);
  return cached;
}

std::string redact_with(std::string_view text, const std::vector<std::string>& secrets) {
  // next[i]: where secret i next occurs at or after pos (npos: never again).
  std::vector<std::size_t> next(secrets.size(), std::string_view::npos);
  bool any = false;
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    if (secrets[i].empty()) continue;
    next[i] = text.find(secrets[i]);
    any = any || next[i] != std::string_view::npos;
  }
  if (!any) return std::string(text);

  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    // The earliest match; at equal positions the longest secret.
    std::size_t best = secrets.size();
    for (std::size_t i = 0; i < secrets.size(); ++i) {
      if (next[i] == std::string_view::npos) continue;
      if (best == secrets.size() || next[i] < next[best] ||
          (next[i] == next[best] && secrets[i].size() > secrets[best].size())) {
        best = i;
      }
    }
    if (best == secrets.size()) break;
    const std::size_t at = next[best];
    out.append(text.substr(pos, at - pos));
    out += kRedactedMark;
    pos = at + secrets[best].size();
    for (std::size_t i = 0; i < secrets.size(); ++i) {
      if (next[i] != std::string_view::npos && next[i] < pos) next[i] = text.find(secrets[i], pos);
    }
  }
  out.append(text.substr(pos));
  return out;
}

std::string redact_secrets(std::string_view text) { return redact_with(text, *current_secret_forms()); }

}  // namespace monitor
