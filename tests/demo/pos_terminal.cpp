// The POS for the demonstration network: a terminal that rings up orders through its SQL session
// with the POS's SQL Server (ordinary SQL between them), and the POS computer that prints a
// receipt for each order on the receipt printer's port 9100.
//
// It runs in the POS computer's network namespace, where the receipts leave from; the terminal's
// session is opened from the terminal's namespace (--terminal-netns, a name under /run/netns), so
// that its traffic reaches the SQL Server over the network as a terminal's does. Each order sent
// and each receipt printed is logged to --log as one JSON line.
//
//   pos_terminal --server IP --printer IP --profile FILE --terminal-netns NAME --log FILE
//                [--soak-minutes M --order-every SECONDS]
// Without --soak-minutes it sends the demonstration's four orders, each followed by its receipt.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "demo/demo_scenario.h"
#include "demo/demo_tools.h"
#include "demo/terminal_session.h"

namespace monitor::demo {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPrinterPort = 9100;

// Sends the job, ends the sending side and waits (at most 10 s) until the printer has closed
// the connection, which it does once it holds the whole job.
Status print(const std::string& printer_ip, const std::string& job) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::from_errno();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPrinterPort);
  ::inet_pton(AF_INET, printer_ip.c_str(), &to.sin_addr);
  Status status;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    status = Error::from_errno().context("could not reach the printer at " + printer_ip);
  } else if (::send(fd, job.data(), job.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(job.size())) {
    status = Error("the printer took only part of the job");
  } else {
    ::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    char byte;
    if (::poll(&p, 1, 10000) <= 0 || ::recv(fd, &byte, 1, 0) != 0) status = Error("the printer did not close the job");
  }
  ::close(fd);
  return status;
}

class Pos {
 public:
  Pos(const Arguments& args, std::ofstream& log)
      : args_(args), log_(log), printer_(args.required("printer")), profile_(load_profile_or_exit(args.required("profile"))) {
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int terminal = ::open(("/run/netns/" + args.required("terminal-netns")).c_str(), O_RDONLY | O_CLOEXEC);
    if (home < 0 || terminal < 0) fail(args_.program(), "cannot open the network namespaces");
    // The session's socket is made inside the terminal's namespace and stays there.
    if (::setns(terminal, CLONE_NEWNET) != 0) fail(args_.program(), "cannot enter the terminal's namespace");
    auto session = TerminalSession::connect(args.required("server"), profile_.mssql_user, profile_.mssql_password,
                                            profile_.mssql_database);
    if (::setns(home, CLONE_NEWNET) != 0) fail(args_.program(), "cannot return to the POS's namespace");
    ::close(home);
    ::close(terminal);
    if (!session) fail(args_.program(), session.error().display());
    session_ = std::move(*session);
  }

  void sql(const std::string& statement) {
    if (Status done = session_->execute(statement); !done) fail(args_.program(), done.error().display());
  }

  void order(const TerminalOrder& o, std::int32_t n) {
    for (const std::string& batch : o.batches) sql(batch);
    log_ << nlohmann::json{{"order", o.number}, {"n", n}, {"kind", o.kind}}.dump() << "\n" << std::flush;
  }

  void receipt(const TerminalOrder& o, std::int32_t n) {
    const Receipt r = receipt_for(o);
    if (Status done = print(printer_, r.bytes); !done) fail(args_.program(), done.error().display());
    log_ << nlohmann::json{{"receipt", o.number}, {"n", n}, {"bytes", r.bytes.size()}}.dump() << "\n" << std::flush;
  }

 private:
  const Arguments& args_;
  std::ofstream& log_;
  std::string printer_;
  DeploymentProfile profile_;
  std::unique_ptr<TerminalSession> session_;
};

int run(int argc, char** argv) {
  const Arguments args(argc, argv,
                       "pos_terminal --server IP --printer IP --profile FILE --terminal-netns NAME --log FILE "
                       "[--soak-minutes M --order-every SECONDS]");
  std::ofstream log(args.required("log"), std::ios::app);
  Pos pos(args, log);
  const std::vector<std::string>& ordinary = ordinary_sql();

  if (!args.has("soak-minutes")) {
    std::int32_t n = 0;
    for (const TerminalOrder& o : demo_orders()) {
      pos.sql(ordinary[n % ordinary.size()]);
      pos.order(o, n);
      pos.receipt(o, n);
      ++n;
    }
    return 0;
  }

  // The soak: an order every few seconds, one ordinary statement each second between them.
  StopSignals signals;
  const auto every = std::chrono::seconds(std::stoi(args.value_or("order-every", "5")));
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(std::stoi(args.required("soak-minutes")));
  auto next_order = std::chrono::steady_clock::now();
  std::size_t statements = 0;
  for (std::int32_t n = 0; std::chrono::steady_clock::now() < end && !signals.stopped();) {
    if (std::chrono::steady_clock::now() >= next_order) {
      const TerminalOrder o = soak_order(n);
      pos.order(o, n);
      pos.receipt(o, n);
      ++n;
      next_order += every;
    } else {
      pos.sql(ordinary[statements++ % ordinary.size()]);
    }
    const auto until_order =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_order - std::chrono::steady_clock::now());
    signals.wait(std::clamp<std::chrono::milliseconds>(until_order, 0ms, 1000ms));
  }
  return 0;
}

}  // namespace
}  // namespace monitor::demo

int main(int argc, char** argv) { return monitor::demo::run(argc, argv); }
