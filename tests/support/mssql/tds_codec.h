// The stand-in's TDS tokens: result sets, errors and the login answer it sends, and the
// pre-login, LOGIN7, SQL batch and RPC messages it reads. Every reader is bounded by its input
// and fails with a message instead of reading past it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "support/mssql/mssql_stand_in.h"
#include "support/tds/tds_wire.h"

namespace monitor::testing::mssql {

using tds::kAttention;
using tds::kLogin7;
using tds::kPreLogin;
using tds::kRpc;
using tds::kSqlBatch;
using tds::kTabularResult;

// Pre-login ENCRYPTION values.
inline constexpr std::uint8_t kEncryptOff = 0x00;
inline constexpr std::uint8_t kEncryptOn = 0x01;
inline constexpr std::uint8_t kEncryptNotSupported = 0x02;
inline constexpr std::uint8_t kEncryptRequired = 0x03;

// DATE and DATETIME2 count days from 0001-01-01, DATETIME from 1900-01-01.
inline constexpr std::chrono::sys_days kDateEpoch{std::chrono::year{1} / std::chrono::January / 1};
inline constexpr std::chrono::sys_days kDateTimeEpoch{std::chrono::year{1900} / std::chrono::January / 1};

// DONE status bits.
inline constexpr std::uint16_t kDoneMore = 0x0001;
inline constexpr std::uint16_t kDoneError = 0x0002;
inline constexpr std::uint16_t kDoneCount = 0x0010;
inline constexpr std::uint16_t kDoneAttention = 0x0020;

std::string encode_done(std::uint8_t token, std::uint16_t status, std::uint64_t rows);
std::string encode_error(const ServerError& error);
std::string encode_return_status(std::int32_t status);
std::string encode_column_metadata(const std::vector<Column>& columns);
// One ROW token; fails when a cell does not suit its column.
Result<std::string> encode_row(const std::vector<Column>& columns, const std::vector<Cell>& cells);
// ENVCHANGE (database, collation, packet size), LOGINACK and DONE.
std::string encode_login_accepted(const std::string& database, std::uint32_t tds_version);

// The client's ENCRYPTION option; none when the pre-login carries none.
std::optional<std::uint8_t> prelogin_encryption(std::string_view message);
Result<Login> decode_login7(std::string_view message);
// The text of a SQL batch (after ALL_HEADERS).
Result<std::string> decode_sql_batch(std::string_view message);
// An sp_executesql call: its statement, declarations and values.
Result<Request> decode_rpc(std::string_view message);

}  // namespace monitor::testing::mssql
