// The update feed for the demonstration network: an HTTPS server on port 443 for one host name,
// with a certificate authority made at start (DIR/ca.pem, for the client's CURL_CA_BUNDLE), whose
// manifest names the given version as the latest. Each request head it receives is appended to
// DIR/requests.log. Runs until SIGINT or SIGTERM.
//
//   update_feed --address IP --host NAME --version X.Y.Z --dir DIR
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "demo/demo_tools.h"
#include "support/https/https_server.h"

namespace monitor::demo {
namespace {

int run(int argc, char** argv) {
  const Arguments args(argc, argv, "update_feed --address IP --host NAME --version X.Y.Z --dir DIR");
  StopSignals signals;
  const std::filesystem::path dir = args.required("dir");
  std::filesystem::create_directories(dir);
  auto pki = testing::https::make_test_pki(dir, args.required("host"));
  if (!pki) fail(args.program(), pki.error().display());
  auto server = testing::https::HttpsServer::start(*pki, args.required("address"), 443);
  if (!server) fail(args.program(), server.error().display());
  (*server)->serve("/linux/latest.json",
                   testing::https::ok(nlohmann::json{{"schema_version", 1}, {"version", args.required("version")}}.dump()));
  std::printf("update_feed: listening on %s:443 for https://%s/linux/latest.json\n",
              args.required("address").c_str(), args.required("host").c_str());
  std::fflush(stdout);
  std::ofstream log(dir / "requests.log", std::ios::app);
  std::size_t logged = 0;
  do {
    const std::vector<std::string> requests = (*server)->requests();
    for (; logged < requests.size(); ++logged) {
      std::string head = requests[logged];
      std::erase(head, '\r');
      log << head << std::flush;
    }
  } while (!signals.wait(std::chrono::milliseconds(100)));
  return 0;
}

}  // namespace
}  // namespace monitor::demo

int main(int argc, char** argv) { return monitor::demo::run(argc, argv); }
