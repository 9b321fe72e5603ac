// The POS's SQL Server for the demonstration network: the SQL Server stand-in on port 1433 with a
// certificate from a certificate authority made at start, serving two kinds of session with the
// deployment profile's login:
// - the database monitor's (read-only intent, TLS throughout): its statements are answered from a
//   small POS database (demo_scenario.h);
// - a terminal's (no read-only intent, TLS for the login only, as a POS application with
//   encryption off has it): its batches are answered with an empty result, its SELECTs with a few
//   menu rows.
// It writes what it served to STATE/sessions.json and the POS database's order numbers to
// STATE/orders.json, and runs until SIGINT or SIGTERM.
//
//   pos_sql_server --address IP --profile FILE --state DIR [--new-order-every SECONDS]
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "demo/demo_scenario.h"
#include "demo/demo_tools.h"
#include "support/mssql/mssql_stand_in.h"
#include "support/mssql/test_certificates.h"
#include "support/pos_server/pos_server.h"

namespace monitor::demo {
namespace {

namespace mssql = testing::mssql;
using nlohmann::json;

struct SessionCounts {
  std::size_t requests = 0;
  std::size_t encrypted = 0;
};

mssql::Reply terminal_reply(const mssql::Request& request) {
  if (!request.sql.starts_with("SELECT")) return {};
  mssql::ResultSet menu;
  menu.columns = {{"menuId", mssql::ColumnType::kInt}, {"menuName", mssql::ColumnType::kNVarChar},
                  {"price", mssql::ColumnType::kMoney}};
  menu.rows = {{std::int64_t{40}, std::string("Cheeseburger"), std::string("6.50")},
               {std::int64_t{41}, std::string("Fries"), std::string("3.00")},
               {std::int64_t{42}, std::string("Crème brûlée"), std::string("4.00")},
               {std::int64_t{43}, std::string("Pad Thai"), std::string("7.00")},
               {std::int64_t{44}, std::string("Margherita Pizza"), std::string("9.50")}};
  return mssql::Reply::rows(std::move(menu));
}

int run(int argc, char** argv) {
  const Arguments args(argc, argv,
                       "pos_sql_server --address IP --profile FILE --state DIR [--new-order-every SECONDS]");
  StopSignals signals;
  const DeploymentProfile profile = load_profile_or_exit(args.required("profile"));
  const std::filesystem::path state = args.required("state");
  const int grow_seconds = std::stoi(args.value_or("new-order-every", "0"));

  auto ca = mssql::TestCertificateAuthority::create("Monitor demonstration CA");
  if (!ca) fail(args.program(), ca.error().display());
  const std::string address = args.required("address");
  auto certificate = ca->issue({address});
  if (!certificate) fail(args.program(), certificate.error().display());

  mssql::MssqlStandIn::Options options;
  options.address = address;
  options.port = 1433;
  options.encryption = mssql::Encryption::kOptional;
  options.certificate = *certificate;
  options.user = profile.mssql_user;
  options.password = profile.mssql_password;
  options.database = profile.mssql_database;
  options.require_read_only_intent = false;  // the terminals log in without it
  auto server = mssql::MssqlStandIn::start(options);
  if (!server) fail(args.program(), server.error().display());

  std::mutex mu;  // the POS database and the counts
  testing::PosDouble pos;
  pos.data() = demo_pos_database(std::chrono::time_point_cast<UtcTime::duration>(std::chrono::system_clock::now()));
  std::map<std::size_t, SessionCounts> counts;
  (*server)->set_handler([&](const mssql::Request& request) -> std::optional<mssql::Reply> {
    const std::vector<mssql::Login> logins = (*server)->logins();
    const bool mirror = request.connection < logins.size() && logins[request.connection].read_only_intent;
    std::lock_guard lock(mu);
    SessionCounts& c = counts[request.connection];
    ++c.requests;
    c.encrypted += request.encrypted;
    return mirror ? testing::reply_from_double(pos, request) : terminal_reply(request);
  });
  std::printf("pos_sql_server: listening on %s:1433\n", address.c_str());
  std::fflush(stdout);

  std::string written_sessions, written_orders;
  auto next_order = std::chrono::steady_clock::now() + std::chrono::seconds(grow_seconds);
  std::int32_t next_number = 6001;
  do {
    json sessions = json::array();
    json orders = json::array();
    {
      const std::vector<mssql::Login> logins = (*server)->logins();
      std::lock_guard lock(mu);
      if (grow_seconds > 0 && std::chrono::steady_clock::now() >= next_order) {
        add_pos_order(pos.data(), next_number++,
                      std::chrono::time_point_cast<UtcTime::duration>(std::chrono::system_clock::now()));
        next_order += std::chrono::seconds(grow_seconds);
      }
      for (std::size_t i = 0; i < logins.size(); ++i) {
        const mssql::Login& l = logins[i];
        if (l.user.empty()) continue;  // still logging in
        sessions.push_back({{"application", l.application},
                            {"read_only_intent", l.read_only_intent},
                            {"client_encryption", l.client_encryption},
                            {"login_in_tls", l.tls},
                            {"accepted", l.accepted},
                            {"requests", counts[i].requests},
                            {"encrypted_requests", counts[i].encrypted}});
      }
      for (const auto& o : pos.data().orders) orders.push_back(*o.orderNumber);
    }
    if (std::string text = sessions.dump(1); text != written_sessions) {
      write_file_atomically(state / "sessions.json", text);
      written_sessions = std::move(text);
    }
    if (std::string text = orders.dump(); text != written_orders) {
      write_file_atomically(state / "orders.json", text);
      written_orders = std::move(text);
    }
  } while (!signals.wait(std::chrono::milliseconds(200)));
  (*server)->stop();
  return 0;
}

}  // namespace
}  // namespace monitor::demo

int main(int argc, char** argv) { return monitor::demo::run(argc, argv); }
