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
#include "support/tds/tds_packets.h"
#include "support/tds/tds_stand_in.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

using testing::tds::utf16le;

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
  PayloadScan scan(std::string& buffer, PayloadEncoding, bool) override {
    std::lock_guard lock(mu_);
    collected_ += buffer;
    buffer.clear();
    return {};
  }
  std::size_t pending_orders() const override { return 0; }
  AttributeCensus attribute_census(std::string_view) const override { return {}; }
  ByteBudget& budget() override { return budget_; }
  std::string collected() {
    std::lock_guard lock(mu_);
    return collected_;
  }

 private:
  std::mutex mu_;
  std::string collected_;
  ByteBudget budget_;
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
    // Live packets arrive in real time: the loop waits on the capture's descriptor.
    loop_status = run_capture_loop(*opened, scanner, {system_clock(), {exit, restart}});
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

TEST(LiveCapture, TheFilterFollowsTheInterfacesAddressesUntilItIsGone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and live capture";
  if (!testing::netns::have_command("ip")) GTEST_SKIP() << "needs ip";
  NamespacePair net("ref", "10.235");
  ASSERT_TRUE(net.ok()) << "could not set up the network namespaces";
  env::ScopedOverride mysql_host("MYSQL_HOST", net.client_ip() + ":3306");
  std::string failure;
  std::thread([&] {
    if (!net.enter_server()) {
      failure = "could not enter the server namespace";
      return;
    }
    Result<CaptureInterface> opened = open_capture_interface();
    if (!opened.ok()) {
      failure = opened.error().display();
      return;
    }
    Result<bool> unchanged = refresh_capture_filter(*opened);
    EXPECT_TRUE(unchanged.ok() && !*unchanged);

    const std::string added = net.client_ip().substr(0, net.client_ip().rfind('.')) + ".7";
    ASSERT_EQ(run(net.in_server() + "ip addr add " + added + "/24 dev " + net.server_dev()), 0);
    Result<bool> changed = refresh_capture_filter(*opened);
    ASSERT_TRUE(changed.ok()) << changed.error().display();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(opened->local_addresses.size(), 2u);
    EXPECT_NE(opened->filter.find("dst host " + added), std::string::npos) << opened->filter;

    ASSERT_TRUE(net.remove_link());
    Result<bool> gone = refresh_capture_filter(*opened);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().display(), "capture interface " + net.server_dev() + " is gone");
  }).join();
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace monitor
