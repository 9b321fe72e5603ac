// Removal of the password settings from texts that leave the program's memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

inline constexpr std::string_view kRedactedMark = "[REDACTED]";

// The settings that hold a password, and those whose mysql:// URL may carry one.
inline constexpr std::string_view kPasswordSettings[] = {"MYSQL_PASSWORD", "MSSQL_PASSWORD"};
inline constexpr std::string_view kUrlSettings[] = {"PCAP_MYSQL_URL", "ZARN_ORDERS_DATABASE_URL",
                                                    "ZARN_ORDERS_MYSQL_URL", "REPRINT_QUEUE_DATABASE_URL"};

// The texts to hide, as the environment gives them now: each password setting as it is and
// percent-encoded, and the password of each URL setting as written, decoded and re-encoded. Unset,
// empty or non-UTF-8 settings give nothing.
std::shared_ptr<const std::vector<std::string>> current_secret_forms();

// Replaces every occurrence of the given secrets by "[REDACTED]" in one left-to-right pass,
// taking the longest secret that matches at each position (so one password that contains the
// other leaves no fragment). Empty secrets are ignored.
std::string redact_with(std::string_view text, const std::vector<std::string>& secrets);

// redact_with the current secret forms.
std::string redact_secrets(std::string_view text);

}  // namespace monitor
