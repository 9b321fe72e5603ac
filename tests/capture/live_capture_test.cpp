// Live capture of a real TDS client's SQL batch, inside network namespaces this test creates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "capture/capture_interface.h"
#include "capture/capture_loop.h"
#include "support/env/scoped_override.h"
#include "loop_harness.h"
#include "support/netns/namespace_pair.h"
#include "support/tds/tds_stand_in.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

using testing::netns::NamespacePair;

int run(const std::string& command) { return testing::netns::run_quietly(command); }

bool have_tools() { return testing::netns::have_command("ip") && testing::netns::have_command("tsql"); }

// Sends one batch with FreeTDS's tsql; `prefix` runs it elsewhere (e.g. "ip netns exec NS").
int send_batch_with_tsql(const std::string& prefix, const std::string& host, std::uint16_t port,
                         const std::string& sql) {
  const std::string script = testing::temp_pcap_path("tsql-input") + ".sql";
  std::ofstream(script) << sql << "\ngo\nexit\n";
  const int rc = run("TDSVER=7.4 " + prefix + " timeout 20 tsql -H " + host + " -p " + std::to_string(port) +
                     " -U monitor -P test-only < " + script);
  std::remove(script.c_str());
  return rc;
}

const std::string kOrderBatch =
    "INSERT INTO dbo.WebOrders (Body) VALUES (N'<order ordernumber=\"4711\" ordertypecode=\"2\">"
    "<summary displayordernumber=\"12\"/></order>')";

TEST(TdsStandIn, TakesARealClientsBatchOnLoopback) {
  if (!have_tools()) GTEST_SKIP() << "needs tsql (freetds-bin)";
  auto server = testing::tds::TdsStandIn::start({"127.0.0.1", 0});
  ASSERT_TRUE(server.ok()) << server.error().display();
  EXPECT_EQ(send_batch_with_tsql("", "127.0.0.1", (*server)->port(), kOrderBatch), 0);
  (*server)->stop();
  EXPECT_EQ((*server)->logins(), 1u);
  const auto batches = (*server)->batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].sql_utf16le, utf16le(kOrderBatch + "\n"));  // tsql ends each line
}

// Keeps what it is given and consumes it all.
class CollectingScanner final : public PayloadScanner {
 public:
  PayloadScan scan(std::string& buffer) override {
    std::lock_guard lock(mu_);
    collected_ += buffer;
    buffer.clear();
    return {};
  }
  std::size_t pending_orders() const override { return 0; }
  AttributeCensus attribute_census(std::string_view) const override { return {}; }
  std::string collected() {
    std::lock_guard lock(mu_);
    return collected_;
  }

 private:
  std::mutex mu_;
  std::string collected_;
};

TEST(LiveCapture, SelectsTheNamespaceInterfaceAndReassemblesARealClientsBatch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and live capture";
  if (!have_tools()) GTEST_SKIP() << "needs ip and tsql (freetds-bin)";
  NamespacePair net("cap", "10.231");
  ASSERT_TRUE(net.ok()) << "could not set up the network namespaces";
  env::ScopedOverride mysql_host("MYSQL_HOST", net.client_ip() + ":3306");

  CollectingScanner scanner;
  std::atomic<bool> ready{false}, done{false}, exit{false}, restart{false};
  std::string failure, device_name;
  std::unique_ptr<testing::tds::TdsStandIn> server;
  Status loop_status;
  std::thread capture([&] {
    if (!net.enter_server()) {
      failure = "could not enter the server namespace";
      ready = true;
      return;
    }
    auto started = testing::tds::TdsStandIn::start({net.server_ip(), 1433});
    if (!started.ok()) {
      failure = started.error().display();
      ready = true;
      return;
    }
    server = std::move(started).value();
    Result<CaptureInterface> opened = open_capture_interface();
    if (!opened.ok()) {
      failure = opened.error().display();
      ready = true;
      return;
    }
    device_name = opened->device.name;
    ready = true;
    // Live packets arrive in real time: the idle wait is a short real pause.
    CaptureLoopControl control{system_clock(), [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); },
                               &exit, &restart};
    loop_status = run_capture_loop(*opened, scanner, control);
    done = true;
  });
  while (!ready) std::this_thread::sleep_for(1ms);
  if (!failure.empty()) {
    capture.join();
    FAIL() << failure;
  }
  EXPECT_EQ(device_name, net.server_dev());

  EXPECT_EQ(send_batch_with_tsql("ip netns exec " + net.client_ns(), net.server_ip(), 1433, kOrderBatch), 0);
  // The connection closed with FIN from both sides: its flow is scanned at once. Allow the last
  // packets a moment to arrive.
  const std::string expected = utf16le(kOrderBatch + "\n");
  for (int i = 0; i < 5000 && scanner.collected().find(expected) == std::string::npos; ++i)
    std::this_thread::sleep_for(1ms);
  exit = true;
  capture.join();
  server->stop();
  EXPECT_TRUE(loop_status.ok());
  ASSERT_EQ(server->batches().size(), 1u);
  EXPECT_EQ(server->batches()[0].sql_utf16le, expected);
  EXPECT_NE(scanner.collected().find(expected), std::string::npos);
}

}  // namespace
}  // namespace monitor
