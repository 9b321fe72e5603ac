#include "db/mysql_connection.h"

#include <charconv>
#include <mutex>

#include "common/text.h"
#include "db/mysql_error.h"
#include "db/mysql_impl.h"

namespace monitor {
namespace {

Error config_error(std::string text) {
  return Error(std::move(text)).with_code({kMysqlPoolDomain, kMysqlPoolBadConfig, ""});
}

Result<std::chrono::seconds> seconds_option(std::string_view name, std::string_view value) {
  unsigned n = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (value.empty() || ec != std::errc() || p != value.data() + value.size() || n == 0 || n > 86'400) {
    return config_error("MySQL URL option " + std::string(name) + " must be a number of seconds (1 to 86400)");
  }
  return std::chrono::seconds{n};
}

void library_init() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

bool is_client_error(unsigned number) { return (number >= 2000 && number < 3000) || (number >= 5000 && number < 6000); }

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
}

}  // namespace

Result<MysqlConnectOptions> mysql_connect_options(const MysqlUrl& url) {
  MysqlConnectOptions out;
  for (const auto& [name, value] : url.options) {
    if (name == "connect_timeout" || name == "read_timeout" || name == "write_timeout") {
      auto s = seconds_option(name, value);
      if (!s) return std::move(s).error();
      (name == "connect_timeout" ? out.connect_timeout : name == "read_timeout" ? out.read_timeout : out.write_timeout) =
          *s;
    } else if (name == "ssl-mode" || name == "ssl_mode" || name == "sslmode") {
      std::string mode = ascii_lower(value);
      for (char& c : mode) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      if (mode != "DISABLED" && mode != "PREFERRED" && mode != "REQUIRED" && mode != "VERIFY_CA" &&
          mode != "VERIFY_IDENTITY") {
        return config_error("MySQL URL option ssl-mode must be DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY");
      }
      out.ssl_mode = mode;
    } else if (name == "ssl-ca" || name == "ssl_ca") {
      out.ssl_ca = value;
    }
  }
  return out;
}

MysqlConnection::Impl::~Impl() {
  clear_cache();
  if (mysql) mysql_close(mysql);
}

std::string MysqlConnection::Impl::scrub(std::string text) const {
  replace_all(text, password, "***");
  if (!user.empty()) {
    replace_all(text, "'" + user + "'", "'***'");
    replace_all(text, "\"" + user + "\"", "\"***\"");
    replace_all(text, "`" + user + "`", "`***`");
  }
  return text;
}

Error MysqlConnection::Impl::make_error(unsigned number, const char* state, const char* text) {
  std::string sqlstate = state ? state : "";
  std::string message = "ERROR " + std::to_string(number) + " (" + sqlstate + "): " + scrub(text ? text : "");
  Error e = Error(std::move(message))
                .with_code({is_client_error(number) ? kMysqlClientDomain : kMysqlServerDomain, static_cast<int>(number),
                            sqlstate});
  if (is_mysql_connection_failure(e)) broken = true;
  return e;
}

Error MysqlConnection::Impl::error_from_mysql() {
  return make_error(mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql));
}

Error MysqlConnection::Impl::error_from_stmt(MYSQL_STMT* stmt) {
  return make_error(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
}

Status MysqlConnection::Impl::simple(std::string_view sql) {
  if (mysql_real_query(mysql, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return error_from_mysql();
  // Statements run here return no rows; drain anything all the same so the connection stays usable.
  do {
    if (MYSQL_RES* res = mysql_store_result(mysql)) mysql_free_result(res);
    else if (mysql_field_count(mysql) != 0) return error_from_mysql();
    int next = mysql_next_result(mysql);
    if (next > 0) return error_from_mysql();
    if (next < 0) break;
  } while (true);
  return ok_status();
}

MysqlConnection::MysqlConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MysqlConnection::~MysqlConnection() = default;

Result<std::unique_ptr<MysqlConnection>> MysqlConnection::open(std::string_view url) {
  auto parsed = parse_mysql_url(url);
  if (!parsed) return config_error(parsed.error().display());
  auto options = mysql_connect_options(*parsed);
  if (!options) return std::move(options).error();
  return open(*parsed, *options);
}

Result<std::unique_ptr<MysqlConnection>> MysqlConnection::open(const MysqlUrl& url, const MysqlConnectOptions& options) {
  library_init();
  auto impl = std::make_unique<Impl>();
  impl->user = url.user;
  impl->password = url.password;
  impl->mysql = mysql_init(nullptr);
  if (!impl->mysql) return Error("could not allocate a MySQL connection").with_code({kMysqlClientDomain, 2008, "HY000"});
  MYSQL* m = impl->mysql;

  auto secs = [](std::chrono::seconds s) { return static_cast<unsigned>(s.count()); };
  unsigned connect_timeout = secs(options.connect_timeout);
  unsigned read_timeout = secs(options.read_timeout);
  unsigned write_timeout = secs(options.write_timeout);
  my_bool off = 0;
  unsigned protocol = MYSQL_PROTOCOL_TCP;  // "localhost" in a URL means TCP, never a local socket
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_options(m, MYSQL_OPT_RECONNECT, &off);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &off);
  mysql_options(m, MYSQL_INIT_COMMAND, "SET time_zone = '+00:00'");
  if (!options.ssl_mode.empty() && options.ssl_mode != "DISABLED" && options.ssl_mode != "PREFERRED") {
    my_bool on = 1;
    my_bool verify = options.ssl_mode == "REQUIRED" ? 0 : 1;
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  if (!options.ssl_ca.empty()) mysql_options(m, MYSQL_OPT_SSL_CA, options.ssl_ca.c_str());

  const char* db = url.database ? url.database->c_str() : nullptr;
  if (!mysql_real_connect(m, url.host.c_str(), url.user.c_str(), url.password.c_str(), db, url.port, nullptr, 0)) {
    Error e = impl->error_from_mysql();
    return std::move(e).context(mysql_connect_context((url.host_is_ipv6 ? "[" + url.host + "]" : url.host) + ":" +
                                                      std::to_string(url.port)));
  }
  return std::unique_ptr<MysqlConnection>(new MysqlConnection(std::move(impl)));
}

Status MysqlConnection::execute_script(std::string_view sql) {
  if (mysql_set_server_option(impl_->mysql, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) return impl_->error_from_mysql();
  Status result = impl_->simple(sql);
  if (!impl_->broken) {
    // A failed statement may leave later results pending; read them off before switching back.
    while (mysql_more_results(impl_->mysql) && mysql_next_result(impl_->mysql) == 0) {
      if (MYSQL_RES* res = mysql_store_result(impl_->mysql)) mysql_free_result(res);
    }
    if (mysql_set_server_option(impl_->mysql, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0 && result.ok()) {
      return impl_->error_from_mysql();
    }
  }
  return result;
}

Status MysqlConnection::begin() {
  // START TRANSACTION would silently commit the open one.
  if (impl_->explicit_transaction) {
    return Error("a MySQL transaction is already open on this connection").with_code({kMysqlPoolDomain, kMysqlPoolUsage, ""});
  }
  Status s = impl_->simple("START TRANSACTION");
  if (s) impl_->explicit_transaction = true;
  return s;
}

Status MysqlConnection::commit() {
  Status s = impl_->simple("COMMIT");
  if (s) impl_->explicit_transaction = false;
  return s;
}

Status MysqlConnection::rollback() {
  Status s = impl_->simple("ROLLBACK");
  if (s) impl_->explicit_transaction = false;
  return s;
}

bool MysqlConnection::in_transaction() const {
  if (impl_->explicit_transaction) return true;
  unsigned int status = 0;
  if (mariadb_get_infov(impl_->mysql, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return true;
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

Status MysqlConnection::ping() {
  if (impl_->broken) return Error("MySQL connection is no longer usable").with_code({kMysqlClientDomain, 2006, "HY000"});
  if (mysql_ping(impl_->mysql) != 0) {
    Error e = impl_->error_from_mysql();
    impl_->broken = true;
    return e;
  }
  return ok_status();
}

bool MysqlConnection::broken() const { return impl_->broken; }

uint64_t MysqlConnection::server_thread_id() const { return mysql_thread_id(impl_->mysql); }

void MysqlConnection::clear_statement_cache() { impl_->clear_cache(); }

}  // namespace monitor
