// Live printer capture inside network namespaces this test creates: a printer listener in one,
// the capture worker and the POS's jobs in the other, joined by a veth pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>
#include <thread>

#include "printer_capture/archive_text.h"
#include "printer_capture/printer_capture_worker.h"
#include "printer_test_support.h"
#include "support/netns/namespace_pair.h"
#include "support/printer/printer_listener.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::netns::NamespacePair;

// Runs f on a thread of its own inside the namespace and waits for it.
template <class F>
void inside(const std::string& ns, F f) {
  std::thread([&] {
    if (testing::netns::enter_namespace(ns)) f();
  }).join();
}

// Every index entry of every day folder.
std::vector<CapturedPrintJob> archived_jobs(const std::filesystem::path& root) {
  std::vector<CapturedPrintJob> jobs;
  for (const std::string& line : testing::archived_index_lines(root)) {
    if (auto job = parse_captured_print_job(line)) jobs.push_back(*job);
  }
  return jobs;
}

TEST(LivePrinterCapture, ArchivesEachJobSentToThePrinterByteForByte) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and live capture";
  if (!testing::netns::have_command("ip")) GTEST_SKIP() << "needs ip (iproute2)";
  NamespacePair net("prn", "10.236");  // server: the printer; client: the POS computer
  ASSERT_TRUE(net.ok()) << "could not set up the network namespaces";
  testing::TempFolder archive("live-printer");

  // The printer: keeps the bytes of every connection.
  std::unique_ptr<testing::PrinterListener> printer;
  inside(net.server_ns(), [&] { printer = std::make_unique<testing::PrinterListener>(net.server_ip(), kPrinterPort); });
  ASSERT_TRUE(printer && printer->ok());

  // The capture worker on the POS side.
  testing::WatchedHost host;
  std::atomic<bool> capture_stop{false}, no_exit{false};
  const Ipv4Address printer_ip = testing::ipv4(net.server_ip());
  std::thread capture([&] {
    if (!testing::netns::enter_namespace(net.client_ns())) return;
    run_printer_capture(printer_ip, archive.path(), host, PrinterCaptureControl{system_clock(), capture_stop, &no_exit});
  });
  auto stop_all = [&] {
    capture_stop = true;
    capture.join();
  };
  for (int i = 0; i < 500 && host.device().empty(); ++i) std::this_thread::sleep_for(10ms);
  if (host.device().empty()) {
    stop_all();
    FAIL() << "the capture did not start";
  }
  EXPECT_EQ(host.device(), "prnc" + std::to_string(::getpid() % 100000));  // the POS end of the veth pair

  // A 200-byte receipt with a small raster logo, a 300 KB job, and two jobs 3 s apart on one
  // connection that stays open between them.
  const std::string logo = "\x1dv0\x00\x02\x00\x04\x00"s + "\xff\x00\x81\x81\x81\x81\x00\xff"s;
  std::string receipt = "\x1b@" + logo + "Table 12\nPad Thai 7.00\n";
  receipt += std::string(200 - receipt.size() - 3, '-') + "\x1dV\x00"s;
  std::string large(300'000, '\0');
  std::mt19937 random(7);
  for (char& c : large) c = static_cast<char>('A' + random() % 26);
  const std::string first_half = "\x1b@first job on a kept-open connection\n", second_half = "\x1b@the second one\n";
  bool sent = true;
  inside(net.client_ns(), [&] {
    for (const std::string* job : {&receipt, &large}) {
      const int fd = testing::connect_to(net.server_ip(), kPrinterPort);
      sent = sent && fd >= 0 && testing::send_all(fd, *job);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
    const int kept = testing::connect_to(net.server_ip(), kPrinterPort);
    sent = sent && kept >= 0 && testing::send_all(kept, first_half);
    std::this_thread::sleep_for(3s);
    sent = sent && testing::send_all(kept, second_half);
    ::shutdown(kept, SHUT_WR);
    ::close(kept);
  });
  EXPECT_TRUE(sent);
  for (int i = 0; i < 1000 && archived_jobs(archive.path()).size() < 4; ++i) std::this_thread::sleep_for(10ms);
  stop_all();

  const std::map<std::string, std::string> by_digest = {{sha256_hex(receipt), receipt},
                                                        {sha256_hex(large), large},
                                                        {sha256_hex(first_half), first_half},
                                                        {sha256_hex(second_half), second_half}};
  const std::string mac_line = testing::netns::command_output("ip -n " + net.server_ns() + " -o link show " + net.server_dev());
  const auto jobs = archived_jobs(archive.path());
  ASSERT_EQ(jobs.size(), 4u);
  for (const CapturedPrintJob& job : jobs) {
    SCOPED_TRACE(job.capture_id);
    auto sent_job = by_digest.find(job.sha256);
    ASSERT_NE(sent_job, by_digest.end());
    EXPECT_EQ(testing::read_file(archive.path() / job.raw_file), sent_job->second);
    EXPECT_EQ(job.byte_count, sent_job->second.size());
    EXPECT_EQ(job.missing_sequence_bytes + job.conflicting_overlap_bytes, 0u);
    EXPECT_EQ(job.source_ip, net.client_ip());
    EXPECT_EQ(job.printer_ip, net.server_ip());
    EXPECT_NE(mac_line.find("link/ether " + job.printer_mac), std::string::npos) << mac_line;
    if (sent_job->second == receipt) {
      ASSERT_FALSE(job.preview_file.empty());
      EXPECT_EQ(job.preview_width, 16u);
      EXPECT_EQ(job.preview_height, 4u);
      EXPECT_TRUE(std::filesystem::is_regular_file(archive.path() / job.preview_file));
    }
  }
  EXPECT_TRUE(printer->wait_for_jobs(3));  // the printer got its jobs too
}

}  // namespace
}  // namespace monitor
