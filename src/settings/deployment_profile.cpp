#include "settings/deployment_profile.h"

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/text.h"

namespace monitor {

std::filesystem::path deployment_profile_path(const std::filesystem::path& executable_dir) {
  if (auto p = env::get("MONITOR_PROFILE"); p && !p->empty()) return *p;
  return executable_dir / kProfileFileName;
}

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool is_ipv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) value = value * 10 + (s[i++] - '0');
    size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return false;
    ++parts;
    if (i == s.size()) return parts == 4;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
}

bool is_host_name(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// A key that is safe to repeat in a message: short, and made only of the characters keys have, so
// that a line like "mysql_password: secret=x" never shows its secret as a "key".
bool is_showable_key(std::string_view key) {
  if (key.empty() || key.size() > 40) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_quoted(std::string_view value) {
  return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
}

// UTF-16 text, with or without a byte-order mark: every profile line starts with ASCII, so one of
// the first two bytes is NUL.
bool looks_like_utf16(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
  return text.size() >= 2 && (text[0] == '\0') != (text[1] == '\0');
}

// What is wrong with one value, or none.
std::optional<std::string> value_problem(std::string_view key, std::string_view value) {
  const std::string of = "value of " + std::string(key);
  if (value.empty()) return of + " is empty";
  if (value.find('\0') != std::string_view::npos) return of + " contains a NUL character";
  if (!is_valid_utf8(value)) return of + " is not valid UTF-8";
  if (trim_unicode_whitespace(value).size() != value.size()) {
    return of + " begins or ends with a blank (the value is every byte after \"=\"; remove the blanks)";
  }
  if (is_quoted(value)) return of + " is wrapped in quotes (the value is every byte after \"=\"; remove the quotes)";
  if (key == "mysql_address" && (value.find(':') != std::string_view::npos || !is_host_name(value))) {
    return std::string("mysql_address must be a host name or IPv4 address without a port");
  }
  if (key == "printer_ip" && !is_ipv4(value)) return std::string("printer_ip must be a dotted-decimal IPv4 address");
  return std::nullopt;
}

}  // namespace

Result<DeploymentProfile> parse_deployment_profile(std::string_view text, std::string_view source) {
  const std::string src(source);
  if (looks_like_utf16(text)) return Error(src + ": the file is UTF-16 text; save it as UTF-8");
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());

  DeploymentProfile p;
  struct Field {
    std::string_view key;
    std::string DeploymentProfile::*member;
    bool seen = false;
  };
  std::array<Field, 8> fields = {{{"mssql_host", &DeploymentProfile::mssql_host},
                                  {"mssql_user", &DeploymentProfile::mssql_user},
                                  {"mssql_password", &DeploymentProfile::mssql_password},
                                  {"mssql_database", &DeploymentProfile::mssql_database},
                                  {"mysql_address", &DeploymentProfile::mysql_address},
                                  {"mysql_user", &DeploymentProfile::mysql_user},
                                  {"mysql_password", &DeploymentProfile::mysql_password},
                                  {"printer_ip", &DeploymentProfile::printer_ip}}};
  std::vector<std::string> problems;
  auto at_line = [&](size_t line, std::string_view why) {
    problems.push_back(src + ":" + std::to_string(line) + ": " + std::string(why));
  };
  size_t line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = trim_ascii(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      at_line(line_no, "expected key=value");
      continue;
    }
    std::string_view key = trim_ascii(line.substr(0, eq));
    std::string_view value = line.substr(eq + 1);
    Field* field = nullptr;
    for (auto& f : fields)
      if (f.key == key) field = &f;
    if (!field) {
      at_line(line_no, is_showable_key(key) ? "unknown key " + std::string(key)
                                            : std::string("unknown key (not shown: it is not made of letters, "
                                                          "digits and \"_\")"));
      continue;
    }
    if (field->seen) {
      at_line(line_no, "duplicate key " + std::string(key));
      continue;
    }
    field->seen = true;
    if (auto problem = value_problem(key, value)) {
      at_line(line_no, *problem);
      continue;
    }
    p.*(field->member) = std::string(value);
  }
  std::vector<std::string> missing;
  for (auto& f : fields) {
    if (!f.seen) missing.emplace_back(f.key);
  }
  if (!missing.empty()) {
    problems.push_back(src + ": missing key" + (missing.size() > 1 ? "s " : " ") + join(missing, ", "));
  }
  if (!problems.empty()) return Error(join(problems, "; "));
  return p;
}

Result<std::optional<DeploymentProfile>> load_deployment_profile(const std::filesystem::path& path) {
  const std::string shown = path.string();
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::optional<DeploymentProfile>{};
  if (ec) return Error::from_os(ec.value()).context("could not read " + shown);
  if (std::filesystem::is_directory(status)) return Error(shown + " is a folder, not a profile file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::from_errno().context("could not read " + shown);
  std::string text(kMaxProfileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return Error::from_errno().context("could not read " + shown);
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxProfileBytes) {
    return Error(shown + " is larger than " + std::to_string(kMaxProfileBytes / 1024) + " KiB; it is not a profile");
  }
  auto parsed = parse_deployment_profile(text, shown);
  if (!parsed) return std::move(parsed).error();
  return std::optional<DeploymentProfile>(std::move(*parsed));
}

}  // namespace monitor
