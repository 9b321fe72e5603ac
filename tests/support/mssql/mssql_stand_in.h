// A SQL Server stand-in for tests: a TDS 7.4 server, in-process, that a real ODBC client (FreeTDS)
// can log in to and query.
//
//   auto ca = TestCertificateAuthority::create("test CA");
//   MssqlStandIn::Options options;
//   options.certificate = ca->issue({"localhost", "127.0.0.1"}).value();
//   auto server = MssqlStandIn::start(options).value();
//   server->answer("SELECT id, name FROM dbo.Menu WHERE id = @P1", {std::int64_t{7}},
//                  Reply::rows({{{"id", ColumnType::kInt}, {"name", ColumnType::kNVarChar}},
//                               {{std::int64_t{7}, std::string("Soup")}}}));
//
// What it does:
// - Pre-login with the encryption behaviour of Options::encryption; TLS (1.2, the handshake carried
//   in pre-login packets) with Options::certificate; login-only encryption when both sides say
//   "off", as SQL Server does.
// - LOGIN7: decodes the login (user, password, database, application, read-only intent) and
//   refuses it as SQL Server would: error 18456 for a wrong user or password, 4060 and 18456 for
//   another database, and 18456 when Options::require_read_only_intent is set and the client did
//   not ask for read-only intent.
// - SQL batches and RPC calls of sp_executesql (the statement, its parameter declarations and the
//   typed values). Each request is answered by the reply registered for its exact statement text
//   and parameter values, else by the fallback handler, else by error 50000 "no canned answer".
// - Replies: result sets of typed columns, an ERROR token, a disconnect after some rows (also in
//   the middle of a row), or no answer at all (an attention is answered unless told otherwise).
// - Records every login and request, with whether it arrived inside TLS.
//
// Each connection is served on a thread of its own. The listening socket lives in the network
// namespace of the thread that calls start(), so a test can serve port 1433 inside a namespace it
// made (support/netns). The program itself connects only to port 1433 and trusts only the
// system's roots: serve it from such a namespace and set MSSQL_SKIP_CERTIFICATE_VALIDATION=true
// for it. A session opened with MssqlSessionSettings can use any port and trust the test CA
// instead (trusted_roots_file).
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/result.h"
#include "support/mssql/test_certificates.h"

namespace monitor::testing::mssql {

// Column types of result sets.
enum class ColumnType {
  kBit,
  kTinyInt,
  kSmallInt,
  kInt,
  kBigInt,
  kReal,
  kFloat,
  kDecimal,  // Column::precision, Column::scale; cell: the number's text, e.g. "-12.50"
  kMoney,    // cell: the number's text with at most four decimals
  kDate,     // cell: "YYYY-MM-DD"
  kDateTime,   // cell: "YYYY-MM-DD HH:MM:SS[.fff]"
  kDateTime2,  // Column::scale fractional digits; cell: "YYYY-MM-DD HH:MM:SS[.fffffff]"
  kUniqueIdentifier,  // cell: "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
  kVarChar,      // Column::length bytes, code page 1252 (SQL_Latin1_General_CP1_CI_AS)
  kNVarChar,     // Column::length characters
  kNVarCharMax,  // nvarchar(max), sent in chunks
};

struct Column {
  std::string name;
  ColumnType type = ColumnType::kInt;
  int precision = 18;  // kDecimal
  int scale = 2;       // kDecimal; kDateTime2 (0 to 7)
  int length = 200;    // kVarChar, kNVarChar
};

// nvarchar bytes as sent, for UTF-16 that UTF-8 cannot carry (an unpaired surrogate).
struct Utf16Bytes {
  std::string bytes;
};

// A cell: NULL, an integer (integer kinds and bit), a floating value (kReal, kFloat), UTF-8 text
// (text kinds, and the text form of the others as listed above), or raw nvarchar bytes.
using Cell = std::variant<std::monostate, std::int64_t, double, std::string, Utf16Bytes>;

struct ResultSet {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
};

struct ServerError {
  std::int32_t number = 50000;
  std::string message;
  std::uint8_t severity = 16;
  std::uint8_t state = 1;
};

struct Reply {
  std::vector<ResultSet> results;
  std::optional<ServerError> error;  // sent after the results
  // Close the connection after this many rows of the first result set...
  std::optional<std::size_t> disconnect_after_rows;
  // ...having also sent the first half of the next row's bytes.
  bool disconnect_mid_row = false;
  // Send nothing; an attention is still answered unless ignore_attention is set too.
  bool never_answer = false;
  bool ignore_attention = false;

  static Reply rows(ResultSet result);
  static Reply failure(ServerError error);
  static Reply no_answer();
};

// A date, time or date-time parameter as received: its text, "YYYY-MM-DD HH:MM:SS.fffffff"
// (date-time kinds, as many fractional digits as the type's scale) or "YYYY-MM-DD".
struct DateTimeText {
  std::string text;
  friend bool operator==(const DateTimeText&, const DateTimeText&) = default;
  friend auto operator<=>(const DateTimeText&, const DateTimeText&) = default;
};

// A parameter value as received: NULL, an integer (any integer type), a floating value, text
// (nvarchar, varchar, ntext) or a date-time.
using ParamValue = std::variant<std::monostate, std::int64_t, double, std::string, DateTimeText>;

struct ReceivedParam {
  std::string name;       // as sent; FreeTDS sends the values of sp_executesql unnamed

  std::string type_name;  // the server's name of the wire type, e.g. "int", "bigint", "nvarchar", "datetime2"
  ParamValue value;
};

struct Request {
  std::size_t connection = 0;  // index into logins()
  bool rpc = false;            // sp_executesql; otherwise a SQL batch
  std::string sql;             // UTF-8
  std::string declarations;    // sp_executesql's parameter list, e.g. "@P1 INT,@P2 NVARCHAR(4000)"
  std::vector<ReceivedParam> params;
  bool encrypted = false;  // arrived inside TLS
};

enum class Encryption {
  kNotSupported,  // answers the pre-login with "not supported"; no TLS
  kOptional,      // as a server without forced encryption: follows the client (off = login only)
  kRequired,      // as a server with forced encryption: the whole session, whatever the client said
};

struct Login {
  std::uint8_t client_encryption = 0;  // the client's pre-login ENCRYPTION value
  bool tls = false;                    // the login arrived inside TLS
  std::uint32_t tds_version = 0;
  std::string user, password, database, application, server_name;
  bool read_only_intent = false;
  bool accepted = false;
};

struct CannedReply;  // a reply with its tokens, encoded once

class MssqlStandIn {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    Encryption encryption = Encryption::kRequired;
    std::optional<ServerCertificate> certificate;  // needed unless kNotSupported
    std::string user = "monitor";
    std::string password = "test-only";
    std::string database = "POS";
    bool require_read_only_intent = true;
  };
  // A reply for a request no canned answer matched; nullopt: the default error.
  using Handler = std::function<std::optional<Reply>(const Request&)>;

  static Result<std::unique_ptr<MssqlStandIn>> start(Options options);
  ~MssqlStandIn();
  MssqlStandIn(const MssqlStandIn&) = delete;
  MssqlStandIn& operator=(const MssqlStandIn&) = delete;

  std::uint16_t port() const { return port_; }

  // Registers the reply for an exact statement text (UTF-8) and parameter values; a later
  // registration of the same key replaces the earlier one.
  void answer(std::string sql, std::vector<ParamValue> params, Reply reply);
  void answer(std::string sql, Reply reply) { answer(std::move(sql), {}, std::move(reply)); }
  void set_handler(Handler handler);

  std::vector<Login> logins() const;
  std::vector<Request> requests() const;

  // Closes the listener and every connection and joins their threads.
  void stop();

 private:
  MssqlStandIn(int listener, std::uint16_t port, Options options, SSL_CTX* tls);
  void accept_loop();
  void serve(int fd, std::size_t connection);
  std::shared_ptr<const CannedReply> find_reply(const Request& request) const;

  int listener_;
  std::uint16_t port_;
  Options options_;
  SSL_CTX* tls_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::vector<ParamValue>>, std::shared_ptr<const CannedReply>> canned_;
  Handler handler_;
  std::vector<Login> logins_;
  std::vector<Request> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace monitor::testing::mssql
