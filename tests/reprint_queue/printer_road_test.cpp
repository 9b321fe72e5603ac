// The printer road as a whole, inside network namespaces this test creates: a job the POS sends
// to the printer is captured and archived, published to the reprint database, requested and
// printed again byte for byte, and the reprint itself is not archived as a new job.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "common/env.h"
#include "support/env/scoped_override.h"
#include "common/text.h"
#include "printer_capture/printer_capture_worker.h"
#include "reprint_queue/reprint_worker.h"
#include "reprint_test_support.h"
#include "support/netns/namespace_pair.h"
#include "support/netns/tcp_forwarder.h"
#include "support/printer/printer_listener.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::netns::NamespacePair;

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 20s) {
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// Sends one job from a thread inside the namespace; true when all of it was sent.
bool send_job(const std::string& ns, const std::string& printer_ip, const std::string& job) {
  bool sent = false;
  std::thread([&] {
    if (!testing::netns::enter_namespace(ns)) return;
    const int fd = testing::connect_to(printer_ip, kPrinterPort);
    if (fd < 0) return;
    sent = testing::send_all(fd, job);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }).join();
  return sent;
}

class PrinterRoad : public testing::ReprintDatabaseTest {};

TEST_F(PrinterRoad, ACapturedJobIsArchivedPublishedRequestedAndPrintedAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and live capture";
  if (!testing::netns::have_command("ip")) GTEST_SKIP() << "needs ip (iproute2)";
  NamespacePair net("rpr", "10.237");  // server: the printer; client: the POS computer
  ASSERT_TRUE(net.ok()) << "could not set up the network namespaces";
  testing::TempFolder archive("printer-road");

  // The database is reached from the POS namespace through a forwarder.
  const std::string host = env::get("MONITOR_TEST_MYSQL_HOST").value_or("127.0.0.1");
  const auto port = static_cast<std::uint16_t>(std::stoi(env::get("MONITOR_TEST_MYSQL_PORT").value_or("3306")));
  testing::netns::TcpForwarder database(net.client_ns(), host, port);
  ASSERT_TRUE(database.ok());
  env::ScopedOverride url("REPRINT_QUEUE_DATABASE_URL",
                          "mysql://" + percent_encode(env::get("MONITOR_TEST_MYSQL_USER").value_or("")) + ":" +
                              percent_encode(env::get("MONITOR_TEST_MYSQL_PASSWORD").value_or("")) + "@127.0.0.1:" +
                              std::to_string(database.port()) + "/" + db().name());
  env::ScopedOverride printers("ORDER_REPRINT_CAPTURE_PRINTER_IPS", std::nullopt);

  std::unique_ptr<testing::PrinterListener> printer;
  std::thread([&] {
    if (net.enter_server()) printer = std::make_unique<testing::PrinterListener>(net.server_ip(), kPrinterPort);
  }).join();
  ASSERT_TRUE(printer && printer->ok());

  std::atomic<bool> stop{false}, no_exit{false}, reprint_failed{false};
  testing::WatchedHost host_watch;
  const Ipv4Address printer_ip = testing::ipv4(net.server_ip());
  std::thread capture([&] {
    if (testing::netns::enter_namespace(net.client_ns()))
      run_printer_capture(printer_ip, archive.path(), host_watch, PrinterCaptureControl{system_clock(), stop, &no_exit});
  });
  std::thread reprints([&] {
    if (testing::netns::enter_namespace(net.client_ns()))
      reprint_worker_thread(net.server_ip(), archive.path(), stop, reprint_failed, system_clock());
  });
  auto stop_workers = [&] {
    stop = true;
    capture.join();
    reprints.join();
  };

  const std::string receipt = "\x1b@Table 7\n\x1dv0\x00\x01\x00\x02\x00\x81\x7e"s + "Total 12.50\n\x1dV\x00"s;
  const bool captured = eventually([&] { return !host_watch.device().empty(); }) && send_job(net.client_ns(), net.server_ip(), receipt);
  const bool published = captured && eventually([&] { return count("SELECT COUNT(*) FROM printer_capture_jobs") == 1; });
  std::string capture_id;
  if (published) {
    capture_id = *conn().query("SELECT capture_id FROM printer_capture_jobs")->rows[0][0].as_text();
    insert_request(capture_id);
  }
  const bool printed_again = published && printer->wait_for_jobs(2, 20000);
  const bool completed = printed_again && eventually([&] {
    return count("SELECT COUNT(*) FROM printer_reprint_requests WHERE status = 'completed'") == 1;
  });
  std::this_thread::sleep_for(500ms);  // time for the capture to have archived the reprint, were it to
  stop_workers();

  ASSERT_TRUE(captured) << "the capture did not start or the job could not be sent";
  ASSERT_TRUE(published) << "the job was not published";
  ASSERT_TRUE(printed_again) << "the reprint did not reach the printer";
  EXPECT_TRUE(completed);
  EXPECT_FALSE(reprint_failed);
  EXPECT_EQ(printer->jobs(), (std::vector<std::string>{receipt, receipt}));

  const std::vector<std::string> index = testing::archived_index_lines(archive.path());
  ASSERT_EQ(index.size(), 1u);  // the reprint came back through the capture but was not archived
  EXPECT_EQ(parse_captured_print_job(index[0])->capture_id, capture_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM printer_capture_jobs WHERE preview_png IS NOT NULL AND byte_count = " +
                  std::to_string(receipt.size())),
            1);
}

}  // namespace
}  // namespace monitor
