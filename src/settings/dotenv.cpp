#include "settings/dotenv.h"

#include <fstream>
#include <sstream>

#include "common/env.h"
#include "common/text.h"

namespace monitor {

Result<std::vector<std::pair<std::string, std::string>>> parse_dotenv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0, line_no = 0;
  auto fail = [&](std::string_view why) { return Error(".env line " + std::to_string(line_no) + ": " + std::string(why)); };
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++line_no;
    std::string_view t = trim_ascii(line);
    if (t.empty() || t.front() == '#') continue;
    if (t.substr(0, 7) == "export " || t.substr(0, 7) == "export\t") t = trim_ascii(t.substr(7));
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return fail("expected KEY=VALUE");
    std::string_view key = trim_ascii(t.substr(0, eq));
    if (key.empty()) return fail("empty variable name");
    for (char c : key) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
      if (!ok) return fail("invalid variable name");
    }
    std::string_view raw = trim_ascii(t.substr(eq + 1));
    std::string value;
    if (!raw.empty() && (raw.front() == '\'' || raw.front() == '"')) {
      char q = raw.front();
      size_t i = 1;
      bool closed = false;
      for (; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == q) {
          closed = true;
          break;
        }
        if (q == '"' && c == '\\' && i + 1 < raw.size()) {
          char n = raw[++i];
          switch (n) {
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            default: value += n;
          }
          continue;
        }
        value += c;
      }
      if (!closed) return fail("unterminated quoted value");
      std::string_view after = trim_ascii(raw.substr(i + 1));
      if (!after.empty() && after.front() != '#') return fail("text after a quoted value");
    } else {
      size_t hash = raw.find(" #");
      value = std::string(trim_ascii(raw.substr(0, hash)));
    }
    out.emplace_back(std::string(key), std::move(value));
  }
  return out;
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(start, ec);
  if (ec) return std::nullopt;
  for (;;) {
    auto candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    auto parent = dir.parent_path();
    if (parent == dir || parent.empty()) return std::nullopt;
    dir = parent;
  }
}

Result<std::optional<std::filesystem::path>> load_dotenv(const std::filesystem::path& start) {
  auto path = find_dotenv(start);
  if (!path) return std::optional<std::filesystem::path>{};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return Error::from_errno().context("could not read " + path->string());
  std::stringstream ss;
  ss << in.rdbuf();
  auto vars = parse_dotenv(ss.str());
  if (!vars) return std::move(vars).error().context("could not parse " + path->string());
  for (auto& [k, v] : *vars) {
    if (!env::is_set(k)) (void)env::set(k, v);
  }
  return path;
}

Result<std::optional<std::filesystem::path>> load_dotenv() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return Error::from_os(ec.value()).context("could not read the working directory");
  return load_dotenv(cwd);
}

}  // namespace monitor
