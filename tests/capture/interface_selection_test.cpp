#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include "capture/capture_interface.h"
#include "capture/interface_score.h"
#include "capture/route_probe.h"
#include "capture_test_support.h"
#include "support/env/scoped_override.h"
#include "support/pcap/frame_builder.h"

namespace monitor {
namespace {

using testing::ipv4;

CaptureDevice device(std::string name, std::uint32_t flags, std::vector<std::string> v4) {
  CaptureDevice d;
  d.name = std::move(name);
  d.flags = flags;
  for (const std::string& a : v4) d.addresses.push_back(DeviceAddress::ipv4(ipv4(a)));
  return d;
}

constexpr std::uint32_t kUpRunning = kDeviceUp | kDeviceRunning;

TEST(UsableAddresses, KeepsUnicastIpv4AscendingWithoutDuplicates) {
  CaptureDevice d = device("eth0", kUpRunning,
                           {"198.51.100.1", "192.0.2.10", "0.0.0.0", "127.0.0.1", "224.0.0.1", "239.255.255.250",
                            "255.255.255.255", "192.0.2.9", "192.0.2.10", "240.0.0.1", "223.255.255.255"});
  d.addresses.push_back(DeviceAddress::ipv6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  const std::vector<Ipv4Address> expected = {ipv4("192.0.2.9"), ipv4("192.0.2.10"), ipv4("198.51.100.1"),
                                             ipv4("223.255.255.255"), ipv4("240.0.0.1")};
  EXPECT_EQ(usable_ipv4_addresses(d), expected);
}

TEST(InterfaceScore, RanksByStateRoutabilityAndThePreferredAddress) {
  const std::optional<Ipv4Address> preferred = ipv4("192.0.2.5");
  struct Case {
    const char* name;
    CaptureDevice device;
    std::optional<Ipv4Address> preferred;
    int score;
  };
  const Case cases[] = {
      {"loopback", device("lo", kDeviceLoopback | kUpRunning, {"192.0.2.5"}), preferred, 0},
      {"disconnected", device("eth1", kUpRunning | kDeviceDisconnected, {"192.0.2.5"}), preferred, 0},
      {"no IPv4", device("eth2", kUpRunning, {}), preferred, 0},
      {"only unusable IPv4", device("eth3", kUpRunning, {"127.0.0.2", "224.1.1.1"}), preferred, 0},
      {"connected status is usable", device("eth4", kUpRunning | 0x10, {"10.0.0.1"}), std::nullopt, 15},
      {"not applicable status is usable", device("eth5", 0x30, {"10.0.0.1"}), std::nullopt, 9},
      {"down, routable", device("eth6", 0, {"10.0.0.1"}), std::nullopt, 9},
      {"up only", device("eth7", kDeviceUp, {"10.0.0.1"}), std::nullopt, 11},
      {"link-local only", device("eth8", kUpRunning, {"169.254.3.4"}), preferred, 7},
      {"link-local is the preferred", device("eth9", kUpRunning, {"169.254.3.4"}), ipv4("169.254.3.4"), 23},
      {"link-local and routable", device("eth10", kUpRunning, {"169.254.3.4", "10.0.0.1"}), std::nullopt, 15},
      {"holds the preferred", device("eth11", kUpRunning, {"10.0.0.1", "192.0.2.5"}), preferred, 31},
      {"preferred elsewhere", device("eth12", kUpRunning, {"10.0.0.1"}), preferred, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(interface_score(c.device, c.preferred), c.score);
  }
}

TEST(CaptureFilter, NamesEveryLocalAddressInBothDirections) {
  EXPECT_EQ(sql_capture_filter({ipv4("192.0.2.5"), ipv4("198.51.100.20")}),
            "tcp and ((dst port 1433 and (dst host 192.0.2.5 or dst host 198.51.100.20)) or "
            "(src port 1433 and (src host 192.0.2.5 or src host 198.51.100.20)))");
  // A duplicated address gives one term of each form.
  const CaptureDevice d = device("eth0", kUpRunning, {"192.0.2.9", "192.0.2.9"});
  EXPECT_EQ(sql_capture_filter(usable_ipv4_addresses(d)),
            "tcp and ((dst port 1433 and (dst host 192.0.2.9)) or (src port 1433 and (src host 192.0.2.9)))");
}

TEST(RouteProbe, ReportsWhyNoRouteWasFound) {
  struct Case {
    const char* value;
    std::string error;  // empty: success
    std::optional<Ipv4Address> local;
  };
  const Case cases[] = {
      {"127.0.0.1:3306", "", ipv4("127.0.0.1")},
      {"localhost:3306", "", ipv4("127.0.0.1")},
      {"127.0.0.1", "invalid socket address", std::nullopt},
      {"db.example:port", "invalid port value", std::nullopt},
      {"127.0.0.1:65536", "invalid port value", std::nullopt},
      {"127.0.0.1:", "invalid port value", std::nullopt},
      {"[::1]:3306", "Address family not supported by protocol (os error 97)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Result<std::optional<Ipv4Address>> r = route_local_address(c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ(*r, c.local);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

TEST(PreferredAddress, FollowsMysqlHostAndLogsAFailedProbe) {
  testing::DebugSession session;
  {
    env::ScopedOverride host("MYSQL_HOST", std::nullopt);
    const std::size_t errors = testing::error_log_entries().size();
    EXPECT_EQ(preferred_local_address(), std::nullopt);
    EXPECT_EQ(testing::error_log_entries().size(), errors);
    EXPECT_TRUE(testing::DebugSession::messages().empty());
  }
  {
    env::ScopedOverride host("MYSQL_HOST", "localhost:3306");
    EXPECT_EQ(preferred_local_address(), ipv4("127.0.0.1"));
    const auto messages = testing::DebugSession::messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "[ROUTE] Finding the preferred host interface using the route to localhost:3306");
    EXPECT_EQ(messages[1], "[ROUTE] Selected local address 127.0.0.1");
  }
  {
    env::ScopedOverride host("MYSQL_HOST", "db-without-port");
    EXPECT_EQ(preferred_local_address(), std::nullopt);
    EXPECT_EQ(testing::count_containing(testing::error_log_entries(),
                                        "ERROR: Could not determine the preferred host interface: invalid socket "
                                        "address; trying available local interfaces"),
              1u);
  }
}

TEST(OpenCaptureInterface, ReportsEmptyAndUnusableDeviceLists) {
  Result<CaptureInterface> none = open_capture_interface({}, std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().display(), "No packet-capture interfaces were found. Verify that Npcap is installed.");

  testing::DebugSession session;
  const std::vector<CaptureDevice> unusable = {device("lo", kDeviceLoopback | kUpRunning, {"127.0.0.1"}),
                                               device("wifi0", kUpRunning | kDeviceDisconnected, {"10.0.0.1"})};
  Result<CaptureInterface> r = open_capture_interface(unusable, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "No usable local IPv4 packet-capture interface was found (preferred host IP: unavailable). Attempts: ");
  const std::vector<std::string> expected = {
      "[CAPTURE] Found 2 interfaces; target is this host's local IPv4 SQL endpoint",
      "[CAPTURE] Skipping interface lo: disconnected, loopback, or no usable local IPv4 address",
      "[CAPTURE] Skipping interface wifi0: disconnected, loopback, or no usable local IPv4 address"};
  EXPECT_EQ(testing::DebugSession::messages(), expected);
}

TEST(OpenCaptureInterface, TriesDevicesByScoreAndListsEveryFailedAttempt) {
  // Devices that do not exist fail at activation (or at permission, when not root).
  const std::vector<CaptureDevice> devices = {device("capnone0", kDeviceUp, {"10.0.0.1"}),
                                              device("capnone1", kUpRunning, {"192.0.2.5"}),
                                              device("capnone2", kDeviceUp, {"10.0.0.2"})};
  const std::size_t before = testing::error_log_entries().size();
  Result<CaptureInterface> r = open_capture_interface(devices, ipv4("10.0.0.2"));
  ASSERT_FALSE(r.ok());
  const std::string& text = r.error().display();
  const std::string prefix =
      "No usable local IPv4 packet-capture interface was found (preferred host IP: 10.0.0.2). Attempts: ";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  // capnone2 (27) before capnone1 (15) before capnone0 (11).
  const std::size_t first = text.find("Could not open capture interface capnone2: ");
  const std::size_t second = text.find("; Could not open capture interface capnone1: ");
  const std::size_t third = text.find("; Could not open capture interface capnone0: ");
  EXPECT_EQ(first, prefix.size());
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  const auto entries = testing::error_log_entries();
  EXPECT_EQ(entries.size(), before + 3);
  EXPECT_EQ(testing::count_containing(entries, "ERROR: Could not open capture interface capnone1: "), 1u);

  // Opened again after capture stopped: the same attempts and error, none of them recorded.
  {
    env::ScopedOverride host("MYSQL_HOST", "db-without-port");
    const std::size_t quiet_before = testing::error_log_entries().size();
    EXPECT_EQ(preferred_local_address(OpeningReport::quiet), std::nullopt);
    Result<CaptureInterface> again = open_capture_interface(devices, ipv4("10.0.0.2"), OpeningReport::quiet);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().display(), text);
    EXPECT_EQ(testing::error_log_entries().size(), quiet_before);
  }
}

class LiveOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "opening live capture handles needs root";
  }
};

TEST_F(LiveOpen, OpensTheFirstWorkingDeviceNonBlockingWithWholeFrames) {
  // "lo" under a made-up address: the filter compiles and the handle opens; the broken device
  // before it costs one logged attempt.
  const std::vector<CaptureDevice> devices = {device("capnone3", kUpRunning, {"192.0.2.77"}),
                                              device("lo", kDeviceUp, {"192.0.2.78"})};
  const std::size_t before = testing::error_log_entries().size();
  Result<CaptureInterface> r = open_capture_interface(devices, ipv4("192.0.2.77"));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->device.name, "lo");
  EXPECT_EQ(r->local_addresses, std::vector<Ipv4Address>{ipv4("192.0.2.78")});
  EXPECT_EQ(r->filter, sql_capture_filter({ipv4("192.0.2.78")}));
  char errbuf[PCAP_ERRBUF_SIZE];
  EXPECT_EQ(pcap_getnonblock(r->capture.get(), errbuf), 1);
  EXPECT_EQ(pcap_snapshot(r->capture.get()), 262144);
  EXPECT_EQ(pcap_datalink(r->capture.get()), DLT_EN10MB);
  EXPECT_EQ(testing::error_log_entries().size(), before + 1);
}

TEST_F(LiveOpen, RefusesANonEthernetLinkType) {
  // The "any" pseudo-device captures with Linux cooked headers (link type 113).
  Result<CaptureInterface> r = open_capture_interface({device("any", kUpRunning, {"192.0.2.79"})}, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "No usable local IPv4 packet-capture interface was found (preferred host IP: unavailable). Attempts: "
            "Capture interface any has an unsupported link type Linktype(113); trying another local interface");
}

}  // namespace
}  // namespace monitor
