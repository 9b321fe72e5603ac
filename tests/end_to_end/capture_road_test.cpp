// The capture road as a whole: the monitor program, started in a network namespace with its
// deployment profile, captures a real TDS client's SQL batches to a SQL Server stand-in on its
// veth address and saves the orders they carry to a private MariaDB in the same namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "common/store_time.h"
#include "common/text.h"
#include "db/mysql_connection.h"
#include "support/netns/namespace_pair.h"
#include "support/tds/tds_stand_in.h"

extern char** environ;

namespace monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::netns::NamespacePair;
using testing::netns::run_quietly;

const std::string kScript = std::string(MONITOR_PROJECT_DIR) + "/scripts/start-mariadb.sh";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls (never longer than the limit) until the condition holds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

std::string utf16le(std::string_view utf8) {
  std::string out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t cp = next_code_point(utf8, pos);
    auto unit = [&](char32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>((u >> 8) & 0xFF);
    };
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// What the shell command writes to standard output.
std::string command_output(const std::string& command) {
  std::string text;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    ::pclose(out);
  }
  return text;
}

// The command's full path as the shell finds it; empty when it finds none.
std::string command_path(const std::string& name) {
  std::string path = command_output("command -v " + name);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

// Runs the callable on a thread of its own inside the namespace (sockets it makes stay there).
template <class F>
auto inside(const std::string& ns, F f) -> decltype(f()) {
  std::optional<decltype(f())> result;
  std::thread([&] {
    if (testing::netns::enter_namespace(ns)) {
      result.emplace(f());
    } else {
      result.emplace(Error("could not enter the network namespace " + ns));
    }
  }).join();
  return std::move(*result);
}

// A private MariaDB started by the project's script inside a namespace, on port 3306 of the
// loopback and of one more address; stopped, with its data removed, when the object goes away.
class NamespaceMariadb {
 public:
  NamespaceMariadb(const NamespacePair& net, const fs::path& state) : state_(state) {
    const std::string command = net.in_server() + "env MONITOR_MARIADB_STATE=" + state.string() +
                                " MONITOR_MARIADB_PORT=3306 MONITOR_MARIADB_BIND=127.0.0.1," + net.server_ip() + " " +
                                kScript + " start 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) output_.append(buffer, n);
    started_ = ::pclose(out) == 0;
    // Lines of the form: export NAME='value' (or NAME=value).
    std::istringstream lines(output_);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("export ") || line.find('=') == std::string::npos) continue;
      const std::size_t eq = line.find('=');
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
      env_[line.substr(7, eq - 7)] = value;
    }
  }
  ~NamespaceMariadb() { run_quietly("MONITOR_MARIADB_STATE=" + state_.string() + " " + kScript + " stop"); }

  bool started() const { return started_ && env_.count("MONITOR_TEST_MYSQL_URL"); }
  const std::string& output() const { return output_; }
  std::string get(const std::string& name) const {
    auto it = env_.find(name);
    return it == env_.end() ? std::string() : it->second;
  }

 private:
  fs::path state_;
  std::string output_;
  bool started_ = false;
  std::map<std::string, std::string> env_;
};

// The monitor program running in a namespace, its standard error in a file; killed when the
// object goes away while it still runs.
class MonitorInNamespace {
 public:
  MonitorInNamespace(const std::string& ns, const fs::path& dir) : stderr_path_(dir / "stderr") {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("MONITOR_PROFILE=")) env_text.emplace_back(*e);
    }
    env_text.push_back("MONITOR_PROFILE=" + (dir / "monitor.profile").string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir_text = dir.string(), err_text = stderr_path_.string(), ip = command_path("ip");
    const char* argv[] = {"ip", "netns", "exec", ns.c_str(), MONITOR_BINARY, nullptr};
    if (ip.empty()) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDWR);
      const int err = ::open(err_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // No terminal: the console tray stays silent. The working directory is the test's own.
      if (in < 0 || err < 0 || ::chdir(dir_text.c_str()) != 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(in, 1);
      ::dup2(err, 2);
      ::execve(ip.c_str(), const_cast<char**>(argv), envp.data());
      ::_exit(127);
    }
  }
  ~MonitorInNamespace() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool running() {
    int status = 0;
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }

  // The program itself runs, has taken over SIGTERM and holds a packet socket with its SQL capture
  // filter installed (capture is live: what arrives from now on is kept for it).
  bool capturing(const NamespacePair& net) {
    if (!running()) return false;
    const std::string proc = "/proc/" + std::to_string(pid_);
    if (read_text(proc + "/comm") != "monitor\n") return false;
    bool sigterm = false;
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigCgt:")) sigterm = (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    if (!sigterm) return false;
    // The program's printer capture holds a filtered packet socket too: look for the one whose
    // filter names port 1433.
    std::istringstream sockets(command_output(net.in_server() + "ss --packet --bpf --processes"));
    bool ours = false;
    for (std::string line; std::getline(sockets, line);) {
      if (ours && line.find("bpf filter") != std::string::npos && line.find(" 1433,") != std::string::npos) return true;
      ours = line.find("pid=" + std::to_string(pid_) + ",") != std::string::npos;
    }
    return false;
  }

  // Sends SIGTERM and waits (bounded) for the end; the exit status, or -1 when it did not end.
  int terminate() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (!eventually([&] { return !running(); })) return -1;
    return exit_status_;
  }

  std::string stderr_text() const { return read_text(stderr_path_); }

 private:
  fs::path stderr_path_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
};

// A temporary folder, removed with everything in it.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("monitor-e2e-" + std::to_string(::getpid()));
  TempDir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Sends the batches in one session of FreeTDS's tsql, from the client namespace.
int send_batches(const NamespacePair& net, const fs::path& dir, const std::vector<std::string>& batches) {
  const fs::path input = dir / "tsql-input.sql";
  {
    std::ofstream out(input, std::ios::binary);
    for (const auto& b : batches) out << b << "\ngo\n";
    out << "exit\n";
  }
  // tsql reads its input in the locale's character set and sends UTF-16LE.
  return run_quietly("TDSVER=7.4 LC_ALL=C.UTF-8 " + net.in_client() + "timeout 20 tsql -H " + net.server_ip() +
                     " -p 1433 -U pos -P pos-secret < " + input.string());
}

// Rows of a query as texts ("NULL" for NULL); empty when it fails (a table not made yet).
std::vector<std::vector<std::string>> rows_of(MysqlConnection& conn, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  auto rows = conn.query(sql);
  if (!rows) return out;
  for (const auto& r : rows->rows) {
    std::vector<std::string> cells;
    for (const auto& v : r) {
      if (v.is_null()) {
        cells.push_back("NULL");
      } else if (auto i = v.as_int64()) {
        cells.push_back(std::to_string(*i));
      } else {
        auto text = v.as_text();
        cells.push_back(text ? *text : "?");
      }
    }
    out.push_back(std::move(cells));
  }
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

// A delivery order as the POS writes it: one order document with the customer and the address.
const std::string kDeliveryBatch =
    "EXEC dbo.PutOrderXml @xml = N'<order><summary ordernumber=\"4711\" displayordernumber=\"12\" "
    "ordertypecode=\"2\" firstname=\"José\" lastname=\"Núñez\" phone=\"555-0142\" address1=\"Straße 5\" "
    "city=\"Köln\" zip=\"50667\" subtotal=\"11.00\" tax=\"0.88\" total=\"11.88\" itemcount=\"2\"/>"
    "<item orderdetailid=\"9001\" menudefinitionid=\"501\" menuid=\"40\" menuname=\"Crème brûlée\" quantity=\"1\" "
    "price=\"4.00\" total=\"4.00\"><modifier modifierid=\"31\" modifiercontent=\"A\" modifiercontents=\"Extra piñon\"/>"
    "</item><item orderdetailid=\"9002\" menudefinitionid=\"502\" menuid=\"41\" menuname=\"Pad Thai\" quantity=\"1\" "
    "price=\"7.00\" total=\"7.00\"></item></order>'";
// A carry-out order: its numbered detail rows first, its summary later on another connection.
const std::string kCarryoutRowsBatch =
    "EXEC dbo.PutOrderDetailXml @xml = N'<vimo><o>1~4712</o><d>1~9101 2~0507 6~2 7~3.50 19~7.00</d>"
    "<m>1~17 2~No Onion</m></vimo>'";
const std::string kCarryoutSummaryBatch =
    "EXEC dbo.PutOrderXml @xml = N'<order><summary ordernumber=\"4712\" displayordernumber=\"13\" "
    "ordertypecode=\"1\" firstname=\"Zoë\" subtotal=\"7.00\" itemcount=\"2\"/></order>'";

TEST(CaptureRoad, RealClientBatchesBecomeTheLegacyDeliveryRowAndTheOrderRows) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and live capture";
  if (!testing::netns::have_command("ip") || !testing::netns::have_command("ss") ||
      !testing::netns::have_command("tsql"))
    GTEST_SKIP() << "needs ip and ss (iproute2) and tsql (freetds-bin)";
  if (run_quietly("command -v mariadbd || command -v mysqld || test -x /usr/sbin/mariadbd") != 0)
    GTEST_SKIP() << "needs a MariaDB server (scripts/setup.sh)";

  // Torn down in reverse order: the program, the stand-in, the server, the namespaces, the folder.
  TempDir dir;
  NamespacePair net("e2e", "10.232");
  ASSERT_TRUE(net.ok()) << "could not set up the network namespaces";
  NamespaceMariadb mariadb(net, dir.path / "mariadb-state");
  ASSERT_TRUE(mariadb.started()) << mariadb.output();
  const std::string user = mariadb.get("MONITOR_TEST_MYSQL_USER");
  const std::string password = mariadb.get("MONITOR_TEST_MYSQL_PASSWORD");
  ASSERT_EQ(password.find_first_of("'\\"), std::string::npos);

  auto opened = inside(net.server_ns(), [&] { return MysqlConnection::open(mariadb.get("MONITOR_TEST_MYSQL_URL")); });
  ASSERT_TRUE(opened.ok()) << opened.error().chain();
  // The program's sessions come from the veth address.
  MysqlConnection& db = **opened;
  Status setup = db.execute_script("CREATE USER '" + user + "'@'" + net.server_ip() + "' IDENTIFIED BY '" + password +
                                   "'; GRANT ALL PRIVILEGES ON *.* TO '" + user + "'@'" + net.server_ip() +
                                   "'; CREATE DATABASE delivery_monitor CHARACTER SET utf8mb4; "
                                   "CREATE DATABASE zarn_orders CHARACTER SET utf8mb4; USE zarn_orders");
  ASSERT_TRUE(setup.ok()) << setup.error().chain();
  setup = db.execute_script(read_text(std::string(MONITOR_PROJECT_DIR) + "/sql/zarn_orders.sql"));
  ASSERT_TRUE(setup.ok()) << setup.error().chain();
  // The reprint worker runs too, on the same database.
  setup = db.execute_script(read_text(std::string(MONITOR_PROJECT_DIR) + "/sql/printer_tables.sql"));
  ASSERT_TRUE(setup.ok()) << setup.error().chain();

  auto stand_in = inside(net.server_ns(), [&] { return testing::tds::TdsStandIn::start({net.server_ip(), 1433}); });
  ASSERT_TRUE(stand_in.ok()) << stand_in.error().display();

  // The program connects to the server's veth address: the route toward MYSQL_HOST leaves from
  // the veth, which makes it the preferred capture interface.
  std::ofstream(dir.path / "monitor.profile")
      << "mssql_host=" << net.server_ip() << "\nmssql_user=pos\nmssql_password=pos-secret\nmssql_database=POS\n"
      << "mysql_address=" << net.server_ip() << "\nmysql_user=" << user << "\nmysql_password=" << password
      << "\nprinter_ip=" << net.client_ip() << "\n";
  const std::string day_before = eastern_day_stamp();
  MonitorInNamespace monitor(net.server_ns(), dir.path);
  ASSERT_TRUE(eventually([&] { return monitor.capturing(net) || !monitor.running(); }) && monitor.running())
      << "the program did not start capturing; stderr:\n" << monitor.stderr_text();

  ASSERT_EQ(send_batches(net, dir.path, {kDeliveryBatch, kCarryoutRowsBatch}), 0);
  ASSERT_EQ(send_batches(net, dir.path, {kCarryoutSummaryBatch}), 0);
  const auto batches = (*stand_in)->batches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].sql_utf16le, utf16le(kDeliveryBatch + "\n"));  // the client sent the text intact

  const std::string legacy_sql =
      "SELECT capture_owner, source_order_number, displayOrderNumber, address1, address2, city, zip, is_active, "
      "JSON_VALUE(payload, '$.summary.firstname') FROM delivery_monitor.`{}` WHERE source_order_number = 4711";
  auto legacy_rows = [&] {
    Rows found;
    for (const std::string& stamp : {day_before, eastern_day_stamp()}) {
      std::string sql = legacy_sql;
      sql.replace(sql.find("{}"), 2, stamp);
      if (found.empty()) found = rows_of(db, sql);
    }
    return found;
  };
  const std::string items_sql =
      "SELECT order_number, order_detail_id > 0, item_level, menu_name, COALESCE(parent_menu_name, 'NULL'), "
      "CAST(quantity AS CHAR), CAST(unit_price AS CHAR) FROM zarn_orders.order_items ORDER BY order_number, "
      "source_sequence";
  const Rows expected_items = {
      {"4711", "1", "item", "Crème brûlée", "NULL", "1", "4"},
      {"4711", "0", "modifier", "Extra piñon", "Crème brûlée", "1", "NULL"},
      {"4711", "1", "item", "Pad Thai", "NULL", "1", "7"},
      {"4712", "1", "item", "MenuDefinition 507", "NULL", "2", "3.5"},
      {"4712", "0", "modifier", "No Onion", "MenuDefinition 507", "1", "NULL"},
  };
  const bool saved = eventually([&] {
    return !legacy_rows().empty() && rows_of(db, items_sql) == expected_items &&
           rows_of(db, "SELECT COUNT(*) FROM zarn_orders.orders") == Rows{{"2"}};
  });
  EXPECT_TRUE(saved) << "stderr:\n" << monitor.stderr_text();

  EXPECT_EQ(legacy_rows(),
            (Rows{{"pcap_delivery", "4711", "12", "Straße 5", "NULL", "Köln", "50667", "1", "José"}}));
  EXPECT_EQ(rows_of(db, items_sql), expected_items);
  EXPECT_EQ(rows_of(db, "SELECT order_number, display_order_number, order_type_code, order_type_label, "
                        "CAST(subtotal AS CHAR), CAST(total AS CHAR), source FROM zarn_orders.orders "
                        "ORDER BY order_number"),
            (Rows{{"4711", "12", "2", "Delivery", "11", "11.88", "pcap_main"},
                  {"4712", "13", "1", "Carry-out", "7", "NULL", "pcap_main"}}));
  EXPECT_EQ(rows_of(db, "SELECT order_number, first_name, last_name, phone_number, address1, city, zip "
                        "FROM zarn_orders.order_customers ORDER BY order_number"),
            (Rows{{"4711", "José", "Núñez", "555-0142", "Straße 5", "Köln", "50667"},
                  {"4712", "Zoë", "NULL", "NULL", "NULL", "NULL", "NULL"}}));

  EXPECT_EQ(monitor.terminate(), 0);
  const std::string err = monitor.stderr_text();
  EXPECT_EQ(err, "");
  EXPECT_EQ(err.find("pos-secret"), std::string::npos);
}

}  // namespace
}  // namespace monitor
