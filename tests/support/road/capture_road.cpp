#include "support/road/capture_road.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/store_time.h"

extern char** environ;

namespace monitor::testing::road {

namespace fs = std::filesystem;
using netns::NamespacePair;
using netns::run_quietly;

namespace {

const std::string kScript = std::string(MONITOR_PROJECT_DIR) + "/scripts/start-mariadb.sh";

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

}  // namespace

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds every) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(every);
  }
  return condition();
}

Rows rows_of(MysqlConnection& conn, const std::string& sql) {
  Rows out;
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

TempDir::TempDir(const std::string& stem) : path(fs::temp_directory_path() / (stem + "-" + std::to_string(::getpid()))) {
  fs::remove_all(path);
  fs::create_directories(path);
}

TempDir::~TempDir() { fs::remove_all(path); }

NamespaceMariadb::NamespaceMariadb(const NamespacePair& net, const fs::path& state) : state_(state) {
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

NamespaceMariadb::~NamespaceMariadb() {
  run_quietly("MONITOR_MARIADB_STATE=" + state_.string() + " " + kScript + " stop");
}

std::string NamespaceMariadb::get(const std::string& name) const {
  auto it = env_.find(name);
  return it == env_.end() ? std::string() : it->second;
}

MonitorInNamespace::MonitorInNamespace(const std::string& binary, const std::string& ns, const fs::path& dir)
    : stderr_path_(dir / "stderr") {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("MONITOR_PROFILE=")) env_text.emplace_back(*e);
  }
  env_text.push_back("MONITOR_PROFILE=" + (dir / "monitor.profile").string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir_text = dir.string(), err_text = stderr_path_.string(), ip = command_path("ip");
  const char* argv[] = {"ip", "netns", "exec", ns.c_str(), binary.c_str(), nullptr};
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

MonitorInNamespace::~MonitorInNamespace() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool MonitorInNamespace::running() {
  int status = 0;
  if (pid_ <= 0) return false;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

bool MonitorInNamespace::capturing(const NamespacePair& net) {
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

int MonitorInNamespace::terminate() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
  if (!eventually([&] { return !running(); })) return -1;
  return exit_status_;
}

std::optional<std::string> missing_requirements() {
  if (::geteuid() != 0) return "needs root for network namespaces and live capture";
  if (!netns::have_command("ip") || !netns::have_command("ss") || !netns::have_command("tsql"))
    return "needs ip and ss (iproute2) and tsql (freetds-bin)";
  if (run_quietly("command -v mariadbd || command -v mysqld || test -x /usr/sbin/mariadbd") != 0)
    return "needs a MariaDB server (scripts/setup.sh)";
  return std::nullopt;
}

Result<std::unique_ptr<CaptureRoad>> CaptureRoad::start(const std::string& tag, const std::string& first_octets,
                                                        const std::string& monitor_binary) {
  std::unique_ptr<CaptureRoad> road(new CaptureRoad());
  road->dir_ = std::make_unique<TempDir>("monitor-" + tag);
  road->net_ = std::make_unique<NamespacePair>(tag, first_octets);
  NamespacePair& net = *road->net_;
  if (!net.ok()) return Error("could not set up the network namespaces");
  road->mariadb_ = std::make_unique<NamespaceMariadb>(net, road->dir_->path / "mariadb-state");
  NamespaceMariadb& mariadb = *road->mariadb_;
  if (!mariadb.started()) return Error("MariaDB did not start: " + mariadb.output());
  const std::string user = mariadb.get("MONITOR_TEST_MYSQL_USER");
  const std::string password = mariadb.get("MONITOR_TEST_MYSQL_PASSWORD");
  if (password.find_first_of("'\\") != std::string::npos) return Error("unexpected characters in the password");

  auto opened = inside(net.server_ns(), [&] { return MysqlConnection::open(mariadb.get("MONITOR_TEST_MYSQL_URL")); });
  if (!opened.ok()) return std::move(opened).error();
  road->db_ = std::move(*opened);
  // The program's sessions come from the veth address.
  Status setup = road->db_->execute_script(
      "CREATE USER '" + user + "'@'" + net.server_ip() + "' IDENTIFIED BY '" + password +
      "'; GRANT ALL PRIVILEGES ON *.* TO '" + user + "'@'" + net.server_ip() +
      "'; CREATE DATABASE delivery_monitor CHARACTER SET utf8mb4; CREATE DATABASE zarn_orders CHARACTER SET utf8mb4; "
      "USE zarn_orders");
  if (!setup.ok()) return std::move(setup).error();
  setup = road->db_->execute_script(read_text(std::string(MONITOR_PROJECT_DIR) + "/sql/zarn_orders.sql"));
  if (!setup.ok()) return std::move(setup).error();
  // The reprint worker runs too, on the same database.
  setup = road->db_->execute_script(read_text(std::string(MONITOR_PROJECT_DIR) + "/sql/printer_tables.sql"));
  if (!setup.ok()) return std::move(setup).error();

  auto stand_in = inside(net.server_ns(), [&] { return tds::TdsStandIn::start({net.server_ip(), 1433}); });
  if (!stand_in.ok()) return std::move(stand_in).error();
  road->stand_in_ = std::move(*stand_in);

  // The program connects to the server's veth address: the route toward MYSQL_HOST leaves from
  // the veth, which makes it the preferred capture interface.
  std::ofstream(road->dir_->path / "monitor.profile")
      << "mssql_host=" << net.server_ip() << "\nmssql_user=pos\nmssql_password=pos-secret\nmssql_database=POS\n"
      << "mysql_address=" << net.server_ip() << "\nmysql_user=" << user << "\nmysql_password=" << password
      << "\nprinter_ip=" << net.client_ip() << "\n";
  road->day_at_start_ = eastern_day_stamp();
  road->monitor_ = std::make_unique<MonitorInNamespace>(monitor_binary, net.server_ns(), road->dir_->path);
  MonitorInNamespace& monitor = *road->monitor_;
  if (!(eventually([&] { return monitor.capturing(net) || !monitor.running(); }) && monitor.running()))
    return Error("the program did not start capturing; stderr:\n" + monitor.stderr_text());
  return road;
}

CaptureRoad::~CaptureRoad() {
  // In reverse order: the program, the stand-in, the server, the namespaces, the folder.
  monitor_.reset();
  stand_in_.reset();
  db_.reset();
  mariadb_.reset();
  net_.reset();
  dir_.reset();
}

int CaptureRoad::send_batches(const std::vector<std::string>& batches, int timeout_seconds) {
  const fs::path input = dir_->path / "tsql-input.sql";
  {
    std::ofstream out(input, std::ios::binary);
    for (const auto& b : batches) out << b << "\ngo\n";
    out << "exit\n";
  }
  // tsql reads its input in the locale's character set and sends UTF-16LE.
  return run_quietly("TDSVER=7.4 LC_ALL=C.UTF-8 " + net_->in_client() + "timeout " + std::to_string(timeout_seconds) +
                     " tsql -H " + net_->server_ip() + " -p 1433 -U pos -P pos-secret < " + input.string());
}

}  // namespace monitor::testing::road
