#include "printer_capture/captured_print_job.h"

#include <limits>
#include <map>
#include <set>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace monitor {

namespace {

using nlohmann::json;

void append_string(std::string& out, std::string_view key, const std::string& value) {
  out += json(key).dump();
  out += ':';
  out += json(value).dump(-1, ' ', false, json::error_handler_t::replace);
  out += ',';
}

void append_number(std::string& out, std::string_view key, std::uint64_t value) {
  out += json(key).dump();
  out += ':';
  out += std::to_string(value);
  out += ',';
}

// A top-level member's value as the reader needs it; arrays and objects only as "structured".
struct Structured {};
using Value = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Structured>;

// Collects the top-level members of one object and refuses a repeated key at any depth.
class IndexLineReader final : public json::json_sax_t {
 public:
  bool null() override { return value(std::monostate{}); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(std::int64_t{v}); }
  bool number_unsigned(number_unsigned_t v) override { return value(std::uint64_t{v}); }
  bool number_float(number_float_t v, const string_t&) override { return value(double{v}); }
  bool string(string_t& v) override { return value(std::move(v)); }
  bool binary(binary_t&) override { return value(Structured{}); }
  bool start_object(std::size_t) override {
    if (keys_.empty() && seen_root_) return fail("the line holds more than one JSON value");
    if (keys_.empty()) seen_root_ = true;
    if (keys_.size() == 1) members_[current_key_] = Structured{};
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) return fail("duplicate field `" + k + "`");
    if (keys_.size() == 1) current_key_ = k;
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (keys_.empty()) return fail("the line is not a JSON object");
    if (keys_.size() == 1 && arrays_ == 0) members_[current_key_] = Structured{};
    ++arrays_;
    return true;
  }
  bool end_array() override {
    --arrays_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

  const std::string& error() const { return error_; }
  const std::map<std::string, Value>& members() const { return members_; }

 private:
  bool value(Value v) {
    if (keys_.empty()) return fail("the line is not a JSON object");
    if (keys_.size() == 1 && arrays_ == 0) members_[current_key_] = std::move(v);
    return true;
  }
  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  std::vector<std::set<std::string>> keys_;  // the keys of each open object, outermost first
  std::size_t arrays_ = 0;                   // arrays open inside the current top-level member
  bool seen_root_ = false;
  std::string current_key_;
  std::map<std::string, Value> members_;
  std::string error_;
};

class Fields {
 public:
  explicit Fields(const std::map<std::string, Value>& members) : members_(members) {}

  void text(const char* name, std::string& out, bool optional = false) {
    const Value* v = find(name, optional);
    if (!v) return;
    if (const auto* s = std::get_if<std::string>(v)) {
      out = *s;
    } else {
      wrong_type(name, "a string");
    }
  }
  void number(const char* name, double& out) {
    const Value* v = find(name, false);
    if (!v) return;
    if (const auto* d = std::get_if<double>(v)) {
      out = *d;
    } else if (const auto* u = std::get_if<std::uint64_t>(v)) {
      out = static_cast<double>(*u);
    } else if (const auto* i = std::get_if<std::int64_t>(v)) {
      out = static_cast<double>(*i);
    } else {
      wrong_type(name, "a number");
    }
  }
  template <class T>
  void count(const char* name, T& out) {
    const Value* v = find(name, false);
    if (!v) return;
    const auto* u = std::get_if<std::uint64_t>(v);
    if (!u || *u > std::numeric_limits<T>::max()) {
      wrong_type(name, "a non-negative integer of at most " + std::to_string(std::numeric_limits<T>::max()));
      return;
    }
    out = static_cast<T>(*u);
  }
  const std::string& error() const { return error_; }

 private:
  const Value* find(const char* name, bool optional) {
    auto it = members_.find(name);
    if (it != members_.end()) return &it->second;
    if (!optional && error_.empty()) error_ = std::string("missing field `") + name + "`";
    return nullptr;
  }
  void wrong_type(const char* name, const std::string& wanted) {
    if (error_.empty()) error_ = std::string("field `") + name + "` must be " + wanted;
  }

  const std::map<std::string, Value>& members_;
  std::string error_;
};

}  // namespace

std::string captured_print_job_line(const CapturedPrintJob& job) {
  std::string out = "{";
  append_string(out, "capture_id", job.capture_id);
  append_string(out, "captured_at_utc", job.captured_at_utc);
  append_string(out, "archive_day", job.archive_day);
  append_string(out, "display_order_number", job.display_order_number);
  out += "\"ocr_confidence\":" + json(job.ocr_confidence).dump() + ",";
  append_string(out, "ocr_match_line", job.ocr_match_line);
  append_string(out, "printer_ip", job.printer_ip);
  append_string(out, "printer_mac", job.printer_mac);
  append_string(out, "source_ip", job.source_ip);
  append_number(out, "source_port", job.source_port);
  append_string(out, "raw_file", job.raw_file);
  append_string(out, "preview_file", job.preview_file);
  append_string(out, "sha256", job.sha256);
  append_number(out, "byte_count", job.byte_count);
  append_number(out, "payload_packets", job.payload_packets);
  append_number(out, "duplicate_bytes_removed", job.duplicate_bytes_removed);
  append_number(out, "conflicting_overlap_bytes", job.conflicting_overlap_bytes);
  append_number(out, "missing_sequence_bytes", job.missing_sequence_bytes);
  append_number(out, "preview_width", job.preview_width);
  append_number(out, "preview_height", job.preview_height);
  append_string(out, "ocr_error", job.ocr_error);
  append_string(out, "capture_source", job.capture_source);
  out.back() = '}';
  out += '\n';
  return out;
}

Result<CapturedPrintJob> parse_captured_print_job(std::string_view line) {
  IndexLineReader reader;
  const bool parsed = json::sax_parse(line.begin(), line.end(), &reader, json::input_format_t::json, true);
  if (!parsed || !reader.error().empty()) {
    return Error("invalid capture index line: " + (reader.error().empty() ? std::string("not JSON") : reader.error()));
  }
  CapturedPrintJob job;
  Fields f(reader.members());
  f.text("capture_id", job.capture_id);
  f.text("captured_at_utc", job.captured_at_utc);
  f.text("archive_day", job.archive_day);
  f.text("display_order_number", job.display_order_number);
  f.number("ocr_confidence", job.ocr_confidence);
  f.text("ocr_match_line", job.ocr_match_line);
  f.text("printer_ip", job.printer_ip);
  f.text("printer_mac", job.printer_mac);
  f.text("source_ip", job.source_ip);
  f.count("source_port", job.source_port);
  f.text("raw_file", job.raw_file);
  f.text("preview_file", job.preview_file);
  f.text("sha256", job.sha256);
  f.count("byte_count", job.byte_count);
  f.count("payload_packets", job.payload_packets);
  f.count("duplicate_bytes_removed", job.duplicate_bytes_removed);
  f.count("conflicting_overlap_bytes", job.conflicting_overlap_bytes);
  f.count("missing_sequence_bytes", job.missing_sequence_bytes);
  f.count("preview_width", job.preview_width);
  f.count("preview_height", job.preview_height);
  f.text("ocr_error", job.ocr_error);
  f.text("capture_source", job.capture_source, true);
  if (!f.error().empty()) return Error("invalid capture index line: " + f.error());
  return job;
}

}  // namespace monitor
