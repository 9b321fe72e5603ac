#include "diagnostics/redact.h"

#include <algorithm>
#include <optional>

#include "common/env.h"
#include "common/text.h"

namespace monitor {

std::vector<std::string> current_secret_forms() {
  std::vector<std::string> forms;
  for (std::string_view name : {"MYSQL_PASSWORD", "MSSQL_PASSWORD"}) {
    std::optional<std::string> value = env::get(name);
    if (!value || value->empty()) continue;
    std::string encoded = percent_encode(*value);
    if (encoded != *value) forms.push_back(std::move(encoded));
    forms.push_back(std::move(*value));
  }
  return forms;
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

std::string redact_secrets(std::string_view text) { return redact_with(text, current_secret_forms()); }

}  // namespace monitor
