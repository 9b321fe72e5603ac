#include "monitor/order_failures.h"

#include <algorithm>

#include "diagnostics/error_log.h"

namespace monitor {
namespace {

// An order that fails with ever new hashes keeps only its latest signatures.
constexpr std::size_t kSignaturesPerOrder = 8;

}  // namespace

void OrderFailureLog::record_once(const std::string& order, const std::string& signature, const std::string& message) {
  auto& seen = recorded_[order];
  if (std::find(seen.begin(), seen.end(), signature) != seen.end()) return;
  if (seen.size() >= kSignaturesPerOrder) seen.erase(seen.begin());
  seen.push_back(signature);
  record_error(message);
}

void OrderFailureLog::record_throttled(const std::string& order, const std::string& message, Clock::Steady now,
                                       Clock::Duration interval) {
  std::erase_if(throttled_, [&](const auto& entry) { return now - entry.second >= interval; });
  if (!throttled_.try_emplace(order, now).second) return;
  record_error(message);
}

void OrderFailureLog::clear() {
  recorded_.clear();
  throttled_.clear();
}

Status OrderFailureLog::settle(const OrderSyncReport& report, const OrderHashSnapshot* hashes) {
  for (const auto& order : report.synced) recorded_.erase(order);
  bool ends_run = false;
  for (const auto& failure : report.failures) {
    if (failure.ends_run) {
      ends_run = true;
      record_error(failure.message);
      continue;
    }
    std::string signature = "message:" + failure.message;
    if (hashes) {
      if (auto it = hashes->find(failure.order); it != hashes->end()) signature = "hash:" + std::to_string(it->second);
    }
    record_once(failure.order, signature, failure.message);
  }
  if (!ends_run) return ok_status();
  std::string joined;
  for (const auto& failure : report.failures) {
    if (!joined.empty()) joined += "; ";
    joined += failure.message;
  }
  return Error(std::to_string(report.failures.size()) + " order(s) could not be synchronized: " + joined);
}

}  // namespace monitor
