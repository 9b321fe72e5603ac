// Publication of the day's archive to printer_capture_jobs, on the real MariaDB.
#include <gtest/gtest.h>

#include "reprint_queue/capture_publication.h"
#include "reprint_test_support.h"
#include "support/clock/fake_clock.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

class CapturePublication : public testing::ReprintDatabaseTest {
 protected:
  testing::TempFolder root{"capture-publication"};
  testing::FakeClock clock;
  std::set<std::string> synchronized;
  RecentMessages damaged;
  const std::string day = "2025-03-14";

  // Archives a job the way the capture does; its index entry.
  CapturedPrintJob archive(const std::string& bytes, std::uint16_t port, const std::string& printer = testing::kPrinterIp) {
    return testing::archive_job(root.path(), bytes, testing::sample_time(), port, printer);
  }
  // The same, with its index line taken out again (the test writes its own).
  CapturedPrintJob archive_unindexed(const std::string& bytes, std::uint16_t port) {
    CapturedPrintJob job = archive(bytes, port);
    const fs::path index = root.path() / day / "index.jsonl";
    std::string text = testing::read_file(index);
    text.erase(text.rfind('{'));
    std::ofstream(index, std::ios::binary | std::ios::trunc) << text;
    return job;
  }
  void append(const std::string& line) {
    std::ofstream(root.path() / day / "index.jsonl", std::ios::app | std::ios::binary) << line;
  }
  Status sync(const ReprintQueueConfig& c) {
    return sync_capture_archive(c, root.path(), day, synchronized, damaged, clock);
  }
  std::vector<std::string> published() {
    std::vector<std::string> ids;
    auto rows = conn().query("SELECT capture_id FROM printer_capture_jobs ORDER BY capture_id");
    for (const auto& r : rows->rows) ids.push_back(*r[0].as_text());
    return ids;
  }
};

TEST_F(CapturePublication, PublishesEachCompleteEntryOnceAndPassesOverDamagedOnes) {
  const ReprintQueueConfig c = config(9100);
  EXPECT_TRUE(sync(c).ok());  // no index yet
  EXPECT_TRUE(published().empty());

  const CapturedPrintJob a = archive("first receipt", 1001);
  append("not json\n");
  append("{\"capture_id\":\"x\"}\n");
  append("\xff\xfe not UTF-8\n");
  const CapturedPrintJob removed = archive("removed later", 1002);
  fs::remove(root.path() / removed.raw_file);
  const CapturedPrintJob altered = archive("altered later", 1003);
  std::ofstream(root.path() / altered.raw_file, std::ios::binary) << "ALTERED later";
  CapturedPrintJob bad_time = archive_unindexed("bad time", 1004);
  bad_time.captured_at_utc = "yesterday at noon";
  append(captured_print_job_line(bad_time));
  const CapturedPrintJob other = archive("another printer's", 1005, "10.9.9.9");
  CapturedPrintJob holey = archive_unindexed("with a hole", 1006);
  holey.missing_sequence_bytes = 4;
  append(captured_print_job_line(holey));
  const CapturedPrintJob with_preview = archive("\x1dv0\x00\x01\x00\x01\x00\x80"s, 1007);
  append(std::string(70 * 1024, 'x') + "\n");
  CapturedPrintJob last = archive_unindexed("last line", 1008);
  last.capture_source.clear();
  std::string last_line = captured_print_job_line(last);
  last_line.pop_back();  // the last line without its line feed
  append(last_line);

  testing::LogWatch log;
  Status first = sync(c);
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_EQ(published(), (std::vector<std::string>{a.capture_id, with_preview.capture_id, last.capture_id}));
  EXPECT_EQ(synchronized, (std::set<std::string>{a.capture_id, holey.capture_id, with_preview.capture_id, last.capture_id}));
  const std::string damaged_texts[] = {
      "[PRINTER-QUEUE] could not resolve " + (root.path() / removed.raw_file).string() +
          ": No such file or directory (os error 2)",
      "[PRINTER-QUEUE] capture " + altered.capture_id + " failed its SHA-256 check before database publication",
      "[PRINTER-QUEUE] invalid capture timestamp: not an RFC 3339 date and time",
  };
  for (const auto& text : damaged_texts) EXPECT_EQ(log.count(text), 1u) << text << "\n" << log.added();

  auto row = conn().query(
      "SELECT CAST(captured_at_utc AS CHAR), CAST(archive_day AS CHAR), printer_mac, source_ip, source_port, raw_sha256, "
      "raw_job, preview_png, byte_count, preview_width, preview_height, capture_source, display_order_number, "
      "updated_at_utc FROM printer_capture_jobs WHERE capture_id = ?",
      {with_preview.capture_id});
  ASSERT_TRUE(row.ok() && row->size() == 1);
  const auto& r = row->rows[0];
  EXPECT_EQ(*r[0].as_text(), "2025-03-14 18:15:02.061420");
  EXPECT_EQ(*r[1].as_text(), day);
  EXPECT_EQ(*r[2].as_text(), "00:00:00:00:00:00");
  EXPECT_EQ(*r[3].as_text(), "10.1.2.3");
  EXPECT_EQ(*r[4].as_int64(), 1007);
  EXPECT_EQ(*r[5].as_text(), with_preview.sha256);
  EXPECT_EQ(*r[6].as_bytes(), "\x1dv0\x00\x01\x00\x01\x00\x80"s);
  EXPECT_EQ(*r[7].as_bytes(), testing::read_file(root.path() / with_preview.preview_file));
  EXPECT_EQ(*r[8].as_int64(), 9);
  EXPECT_EQ(*r[9].as_int64(), 8);
  EXPECT_EQ(*r[10].as_int64(), 1);
  EXPECT_EQ(*r[11].as_text(), "lumo-monitor");
  EXPECT_TRUE(r[12].is_null());
  EXPECT_TRUE(r[13].is_null());
  EXPECT_EQ(*conn().query("SELECT capture_source FROM printer_capture_jobs WHERE capture_id = ?", {last.capture_id})
                 ->rows[0][0]
                 .as_text(),
            "lumo-monitor");

  // Within a minute the damaged entries are not logged again; after it they are.
  testing::LogWatch again;
  ASSERT_TRUE(sync(c).ok());
  EXPECT_EQ(again.count("[PRINTER-QUEUE]"), 0u);
  clock.advance(61s);
  ASSERT_TRUE(sync(c).ok());
  EXPECT_EQ(again.count("[PRINTER-QUEUE]"), 3u);
  EXPECT_EQ(published().size(), 3u);
}

TEST_F(CapturePublication, ARestartUpdatesRowsWithoutTouchingTheirFirstValues) {
  const ReprintQueueConfig c = config(9100);
  const CapturedPrintJob a = archive("receipt", 2001);
  ASSERT_TRUE(sync(c).ok());
  ASSERT_TRUE(conn().execute("UPDATE printer_capture_jobs SET capture_source = 'elsewhere', raw_job = 'stale', "
                             "source_ip = '10.0.0.9'").ok());
  synchronized.clear();  // a new start of the program
  ASSERT_TRUE(sync(c).ok());
  auto rows = conn().query("SELECT capture_source, raw_job, source_ip, updated_at_utc IS NOT NULL FROM printer_capture_jobs");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(*rows->rows[0][0].as_text(), "elsewhere");
  EXPECT_EQ(*rows->rows[0][1].as_bytes(), "receipt");
  EXPECT_EQ(*rows->rows[0][2].as_text(), "10.0.0.9");
  EXPECT_EQ(*rows->rows[0][3].as_int64(), 1);

  // A database failure still ends the pass, and nothing is taken as published.
  archive("next receipt", 2002);
  ASSERT_TRUE(conn().execute("DROP TABLE printer_capture_jobs").ok());
  synchronized.clear();
  Status failed = sync(c);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().display().starts_with("could not publish capture metadata: ERROR 1146"))
      << failed.error().display();
  EXPECT_TRUE(synchronized.empty());
}

TEST(ReadArchiveFile, ReadsOnlyInsideTheArchiveRoot) {
  testing::TempFolder folder("read-archive-file");
  const fs::path root = folder.path() / "print_archive";
  fs::create_directories(root / "day" / "jobs");
  std::ofstream(root / "day" / "jobs" / "a.bin") << "inside";
  std::ofstream(folder.path() / "secret.txt") << "outside";
  fs::create_symlink(folder.path() / "secret.txt", root / "day" / "jobs" / "link.bin");
  EXPECT_EQ(*read_archive_file(root, "day/jobs/a.bin"), "inside");
  const std::pair<std::string, std::string> failures[] = {
      {"", "capture archive path is empty"},
      {"../secret.txt", "capture archive path escaped its root"},
      {"day/jobs/link.bin", "capture archive path escaped its root"},
      {(folder.path() / "secret.txt").string(), "capture archive path escaped its root"},
      {"day/jobs/gone.bin",
       "could not resolve " + (root / "day/jobs/gone.bin").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& [relative, error] : failures) EXPECT_EQ(read_archive_file(root, relative).error().display(), error);
  EXPECT_EQ(read_archive_file(folder.path() / "missing", "a").error().display(),
            "could not resolve archive root: No such file or directory (os error 2)");
}

TEST(CaptureTimeText, ReadsRfc3339AsUtcWithSixFractionDigits) {
  const std::pair<const char*, const char*> good[] = {
      {"2025-03-14T18:15:02.061420+00:00", "2025-03-14 18:15:02.061420"},
      {"2025-03-14T18:15:02+00:00", "2025-03-14 18:15:02.000000"},
      {"2025-03-14T23:15:02.5-05:00", "2025-03-15 04:15:02.500000"},
      {"2025-03-14t18:15:02.123456789Z", "2025-03-14 18:15:02.123456"},
  };
  for (auto [text, utc] : good) EXPECT_EQ(capture_time_text(text).value(), utc) << text;
  for (const char* bad : {"2025-02-30T00:00:00Z", "2025-03-14T18:15:02", "yesterday", "2025-03-14T18:15:02.+00:00",
                          "2025-03-14T24:00:00Z", "2025-03-14T18:15:02+00:00 "})
    EXPECT_FALSE(capture_time_text(bad).ok()) << bad;
}

}  // namespace
}  // namespace monitor
