#include "auto_update/update_result.h"

#include <nlohmann/json.hpp>

namespace monitor::update {
namespace {

using nlohmann::json;

Result<std::optional<std::string>> optional_text(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return Error(std::string("member `") + name + "` must be a string or null");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<UpdateResult> parse_update_result(std::string_view text) {
  json parsed;
  try {
    parsed = json::parse(text);
  } catch (const json::exception& e) {
    return Error(e.what());
  }
  if (!parsed.is_object()) return Error("expected a JSON object");
  auto available = parsed.find("available");
  if (available == parsed.end()) return Error("missing member `available`");
  if (!available->is_boolean()) return Error("member `available` must be a boolean");
  UpdateResult result;
  result.available = available->get<bool>();
  auto version = optional_text(parsed, "version");
  if (!version) return std::move(version).error();
  auto sha256 = optional_text(parsed, "sha256");
  if (!sha256) return std::move(sha256).error();
  result.version = std::move(*version);
  result.sha256 = std::move(*sha256);
  return result;
}

}  // namespace monitor::update
