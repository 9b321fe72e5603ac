// The print archive: names, day folders, the index line byte for byte and its reader, retention,
// and what each archive result reports.
#include <gtest/gtest.h>

#include "diagnostics/debug_history.h"
#include "printer_capture/archive_text.h"
#include "printer_capture/print_archive.h"
#include "printer_test_support.h"
#include "support/clock/fake_clock.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::read_file;
using testing::read_lines;

const std::string kReceipt = "\x1b@Receipt 42\n\x1dV\x00"s;
const std::string kReceiptSha = "00e72f7c4a16a184a83b504a2d7e028dccc47b9f887000af5209fd8d5c8d4cbc";

ReassembledPrintFlow sample_flow(std::string data = kReceipt) {
  ReassembledPrintFlow flow;
  flow.data = std::move(data);
  flow.payload_packets = 2;
  flow.duplicate_bytes_removed = 3;
  flow.first_payload_at = testing::sample_time();
  flow.source_ip = testing::kPos;
  flow.destination_ip = testing::kPrinter;
  flow.source_port = 51544;
  flow.destination_mac = testing::kPrinterMac;
  return flow;
}

class PrintArchive : public ::testing::Test {
 protected:
  testing::TempFolder root{"print-archive"};
  fs::path day() const { return root.path() / "2025-03-14"; }
};

const std::string kGoldenLine =
    R"({"capture_id":"20250314T181502.061420Z-p51544-00e72f7c4a16","captured_at_utc":"2025-03-14T18:15:02.061420+00:00",)"
    R"("archive_day":"2025-03-14","display_order_number":"","ocr_confidence":0.0,"ocr_match_line":"",)"
    R"("printer_ip":"10.1.2.200","printer_mac":"00:1b:3c:4d:5e:6f","source_ip":"10.1.2.3","source_port":51544,)"
    R"("raw_file":"2025-03-14/jobs/20250314T181502.061420Z-p51544-00e72f7c4a16.bin","preview_file":"",)"
    R"("sha256":"00e72f7c4a16a184a83b504a2d7e028dccc47b9f887000af5209fd8d5c8d4cbc","byte_count":16,)"
    R"("payload_packets":2,"duplicate_bytes_removed":3,"conflicting_overlap_bytes":0,"missing_sequence_bytes":0,)"
    R"("preview_width":0,"preview_height":0,"ocr_error":"","capture_source":"lumo-monitor"})";

TEST_F(PrintArchive, WritesTheRawJobAndItsIndexLineByteForByte) {
  auto archived = archive_print_job(root.path(), sample_flow());
  ASSERT_TRUE(archived.ok()) << archived.error().display();
  EXPECT_EQ(archived->job.capture_id, "20250314T181502.061420Z-p51544-00e72f7c4a16");
  EXPECT_EQ(read_file(root.path() / archived->job.raw_file), kReceipt);
  EXPECT_EQ(read_file(day() / "index.jsonl"), kGoldenLine + "\n");
  EXPECT_TRUE(fs::is_directory(day() / "previews"));
  EXPECT_TRUE(fs::is_empty(day() / "previews"));  // no image in the job
  EXPECT_EQ(sha256_hex(kReceipt), kReceiptSha);

  const auto again = archive_print_job(root.path(), sample_flow());  // same microsecond, port and bytes
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->job.capture_id, archived->job.capture_id + "-1");
  EXPECT_EQ(read_lines(day() / "index.jsonl").size(), 2u);
}

TEST_F(PrintArchive, FailsAfterOneHundredTakenNamesAndOnEmptyData) {
  fs::create_directories(day() / "jobs");
  const std::string stem = "20250314T181502.061420Z-p51544-00e72f7c4a16";
  std::ofstream(day() / "jobs" / (stem + ".bin"));
  for (int i = 1; i < 99; ++i) std::ofstream(day() / "jobs" / (stem + "-" + std::to_string(i) + ".bin"));
  auto last_free = archive_print_job(root.path(), sample_flow());
  ASSERT_TRUE(last_free.ok());
  EXPECT_EQ(last_free->job.capture_id, stem + "-99");
  auto none_free = archive_print_job(root.path(), sample_flow());
  ASSERT_FALSE(none_free.ok());
  EXPECT_EQ(none_free.error().display(), "could not allocate a unique printer capture filename");

  auto empty = archive_print_job(root.path(), sample_flow(""));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(), "captured printer stream contained no job data");
}

TEST_F(PrintArchive, FilesAJobUnderTheNewYorkDayOfItsFirstPayload) {
  using namespace std::chrono;
  struct Case {
    UtcTime first_payload;
    const char* day;
    const char* captured_at;
  };
  const Case cases[] = {
      // 23:59:59.5 EDT on the 14th is already the 15th in UTC.
      {sys_days{2025y / 3 / 15} + 3h + 59min + 59s + 500ms, "2025-03-14", "2025-03-15T03:59:59.500+00:00"},
      {sys_days{2025y / 3 / 15} + 4h, "2025-03-15", "2025-03-15T04:00:00+00:00"},
      // Winter: EST is UTC-5.
      {sys_days{2025y / 1 / 10} + 4h + 59min + 59s + 5us, "2025-01-09", "2025-01-10T04:59:59.000005+00:00"},
  };
  for (const Case& c : cases) {
    ReassembledPrintFlow flow = sample_flow();
    flow.first_payload_at = c.first_payload;
    auto archived = archive_print_job(root.path(), flow);
    ASSERT_TRUE(archived.ok());
    EXPECT_EQ(archived->job.archive_day, c.day);
    EXPECT_EQ(archived->job.captured_at_utc, c.captured_at);
    EXPECT_TRUE(archived->job.raw_file.starts_with(std::string(c.day) + "/jobs/")) << archived->job.raw_file;
  }
}

TEST_F(PrintArchive, ATornLastLineCannotSwallowTheNextJob) {
  fs::create_directories(day());
  const std::string torn = kGoldenLine.substr(0, 100);
  std::ofstream(day() / "index.jsonl", std::ios::binary) << torn;
  auto archived = archive_print_job(root.path(), sample_flow());
  ASSERT_TRUE(archived.ok());
  const auto lines = read_lines(day() / "index.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], torn);
  EXPECT_FALSE(parse_captured_print_job(lines[0]).ok());
  auto entry = parse_captured_print_job(lines[1]);
  ASSERT_TRUE(entry.ok()) << entry.error().display();
  EXPECT_EQ(entry->capture_id, archived->job.capture_id);
}

TEST_F(PrintArchive, APreviewThatCannotBeWrittenLeavesTheJobIndexedWithoutOne) {
  // GS v 0: 1 byte per row, 2 rows.
  const std::string job = "\x1dv0\x00\x01\x00\x02\x00\xff\x81"s;
  auto with_preview = archive_print_job(root.path(), sample_flow(job));
  ASSERT_TRUE(with_preview.ok());
  EXPECT_EQ(with_preview->job.preview_file, "2025-03-14/previews/" + with_preview->job.capture_id + ".png");
  EXPECT_EQ(with_preview->job.preview_width, 8u);
  EXPECT_EQ(with_preview->job.preview_height, 2u);
  EXPECT_TRUE(with_preview->preview_error.empty());

  // The next job of the same name finds its preview's name taken.
  const std::string next_id = with_preview->job.capture_id + "-1";
  std::ofstream(day() / "previews" / (next_id + ".png")) << "not ours";
  auto without = archive_print_job(root.path(), sample_flow(job));
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(without->job.capture_id, next_id);
  EXPECT_EQ(without->job.preview_file, "");
  EXPECT_EQ(without->job.preview_width, 0u);
  EXPECT_EQ(without->job.preview_height, 0u);
  EXPECT_EQ(without->preview_error, "File exists (os error 17)");
  EXPECT_EQ(read_file(day() / "previews" / (next_id + ".png")), "not ours");
  const auto lines = read_lines(day() / "index.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(parse_captured_print_job(lines[1])->preview_file, "");

  testing::LogWatch log;
  report_archived_jobs(std::vector<PrintArchiveResult>{without});
  EXPECT_NE(log.added().find("[PRINTER] Capture " + next_id +
                                  " was archived without its preview: File exists (os error 17)"),
            std::string::npos);
}

TEST_F(PrintArchive, HostileJobsAreArchivedByteForByte) {
  std::string noise(1 << 20, '\0');
  std::uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  const std::pair<const char*, std::string> jobs[] = {
      {"random bytes", noise},
      {"text only", "\x1b@\x1b!\x08Table 4\nPad Thai 7.00\nTotal 7.00\n\x1dV\x41\x00"s},
      {"cut raster command", "\x1dv0\x00\x10\x00\x10\x00\xff\xff"s},
      {"raster header at its maxima", "\x1dv0\x00\xff\xff\xff\xff"s + std::string(4096, '\x55')},
      {"widest bit image", "\x1b*\x21\xff\xff"s + std::string(3 * 0xFFFF, '\x81')},
  };
  std::uint16_t port = 40000;
  for (const auto& [name, bytes] : jobs) {
    SCOPED_TRACE(name);
    ReassembledPrintFlow flow = sample_flow(bytes);
    flow.source_port = port++;
    auto archived = archive_print_job(root.path(), flow);
    ASSERT_TRUE(archived.ok()) << archived.error().display();
    EXPECT_EQ(read_file(root.path() / archived->job.raw_file), bytes);
    EXPECT_EQ(archived->job.sha256, sha256_hex(bytes));
    EXPECT_TRUE(archived->preview_error.empty());
    EXPECT_EQ(parse_captured_print_job(read_lines(day() / "index.jsonl").back())->capture_id, archived->job.capture_id);
  }
}

TEST_F(PrintArchive, RetentionKeepsOnlyTodayAndRunsOncePerDay) {
  testing::FakeClock clock;
  PrinterCaptureState state(root.path() / "map" / "print_archive", clock);
  const fs::path archive = state.archive_root;
  for (const char* folder : {"2025-03-13", "2025-02-28", "2025-03-13-old", "notes", "2025-03-14", "2025-03-15"})
    fs::create_directories(archive / folder / "jobs");
  std::ofstream(archive / "2025-03-11");  // a file named like a day
  fs::create_directory_symlink(archive / "notes", archive / "2025-03-10");

  auto removed = prune_archive_days(state, testing::sample_time());
  ASSERT_TRUE(removed.ok()) << removed.error().display();
  std::vector<std::string> names;
  for (const auto& p : *removed) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2025-02-28", "2025-03-13"}));
  for (const char* kept : {"2025-03-13-old", "notes", "2025-03-14", "2025-03-15", "2025-03-11", "2025-03-10"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(archive / kept))) << kept;

  // The same store day again: nothing is looked at.
  fs::create_directories(archive / "2025-03-01");
  EXPECT_TRUE(prune_archive_days(state, testing::sample_time() + 5h)->empty());
  EXPECT_TRUE(fs::exists(archive / "2025-03-01"));
  // The next store day removes it and yesterday's folder.
  removed = prune_archive_days(state, testing::sample_time() + 10h);  // 00:15 EDT on the 15th
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->size(), 2u);
  EXPECT_FALSE(fs::exists(archive / "2025-03-14"));
  EXPECT_TRUE(fs::exists(archive / "2025-03-15"));

  // A root that cannot be made is an error, and the day stays due.
  PrinterCaptureState blocked(archive / "2025-03-11" / "below-a-file", clock);
  EXPECT_FALSE(prune_archive_days(blocked, testing::sample_time()).ok());
  EXPECT_FALSE(blocked.last_pruned_day.has_value());
}

TEST_F(PrintArchive, ReportsOneMessagePerResult) {
  set_debug_session(true);
  ArchivedPrintJob clean, incomplete;
  clean.job.capture_id = "clean-id";
  clean.job.byte_count = 17;
  clean.job.source_ip = "10.1.2.3";
  clean.job.printer_ip = "10.1.2.200";
  clean.job.raw_file = "2025-03-14/jobs/clean-id.bin";
  incomplete.job.capture_id = "holey-id";
  incomplete.job.missing_sequence_bytes = 5;
  const std::vector<PrintArchiveResult> results = {clean, incomplete, Error("disk full")};
  testing::LogWatch watch;
  report_archived_jobs(results);
  const std::string log = watch.added();
  EXPECT_NE(log.find("[PRINTER] Capture holey-id may be incomplete: 5 missing bytes, 0 conflicting bytes"),
            std::string::npos);
  EXPECT_NE(log.find("[PRINTER] Could not archive captured job: disk full"), std::string::npos);
  const std::string events = debug_history_snapshot(0)->text;
  EXPECT_NE(events.find("[PRINTER ORDER CAPTURED] Capture clean-id; 17 bytes from 10.1.2.3 to 10.1.2.200; raw "
                        "2025-03-14/jobs/clean-id.bin; preview "),
            std::string::npos);
  EXPECT_EQ(events.find("[PRINTER ORDER CAPTURED] Capture holey-id"), std::string::npos);
  set_debug_session(false);
}

TEST(IndexLineReader, ReadsTheGoldenLineAndRefusesWhatBreaksTheRules) {
  auto golden = parse_captured_print_job(kGoldenLine);
  ASSERT_TRUE(golden.ok()) << golden.error().display();
  EXPECT_EQ(captured_print_job_line(*golden), kGoldenLine + "\n");

  auto replaced = [](std::string from, std::string to) {
    std::string line = kGoldenLine;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  struct Case {
    const char* name;
    std::string line;
    bool accepted;
  };
  const Case cases[] = {
      {"surrounding white space", " \t" + kGoldenLine + "\r\n ", true},
      {"capture_source missing", replaced(R"(,"capture_source":"lumo-monitor")", ""), true},
      {"an extra key", replaced(R"("ocr_error":"")", R"("ocr_error":"","note":{"a":[1,{"b":null}]})"), true},
      {"ocr_confidence an integer", replaced(R"("ocr_confidence":0.0)", R"("ocr_confidence":1)"), true},
      {"ocr_confidence null", replaced(R"("ocr_confidence":0.0)", R"("ocr_confidence":null)"), false},
      {"source_port 70000", replaced(R"("source_port":51544)", R"("source_port":70000)"), false},
      {"capture_id twice", replaced(R"("archive_day")", R"("capture_id":"x","archive_day")"), false},
      {"a key twice inside an ignored member", replaced(R"("ocr_error":"")", R"("ocr_error":"","note":{"a":1,"a":2})"),
       false},
      {"a second object", kGoldenLine + "{}", false},
      {"a field missing", replaced(R"("sha256":)", R"("sha257":)"), false},
      {"a count negative", replaced(R"("byte_count":16)", R"("byte_count":-16)"), false},
      {"a count with a fraction", replaced(R"("byte_count":16)", R"("byte_count":16.0)"), false},
      {"a text as a number", replaced(R"("printer_ip":"10.1.2.200")", R"("printer_ip":10)"), false},
      {"capture_source null", replaced(R"("capture_source":"lumo-monitor")", R"("capture_source":null)"), false},
      {"an array", "[" + kGoldenLine + "]", false},
      {"cut short", kGoldenLine.substr(0, kGoldenLine.size() - 1), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    auto parsed = parse_captured_print_job(c.line);
    EXPECT_EQ(parsed.ok(), c.accepted) << c.name << (parsed.ok() ? "" : ": " + parsed.error().display());
  }
  EXPECT_EQ(parse_captured_print_job(cases[1].line)->capture_source, "");
}

TEST(ArchiveText, TimeStampsMacAddressesAndRelativePaths) {
  using namespace std::chrono;
  const UtcTime second = sys_days{2025y / 3 / 14} + 18h + 15min + 2s;
  const std::pair<UtcTime, const char*> stamps[] = {
      {second, "2025-03-14T18:15:02+00:00"},
      {second + 120ms, "2025-03-14T18:15:02.120+00:00"},
      {second + 61420us, "2025-03-14T18:15:02.061420+00:00"},
      {second + 5us, "2025-03-14T18:15:02.000005+00:00"},
  };
  for (auto [t, text] : stamps) EXPECT_EQ(rfc3339_utc(t), text);
  EXPECT_EQ(capture_stamp(second), "20250314T181502.000000Z");
  EXPECT_EQ(format_mac_address({0x00, 0x1b, 0x3c, 0x4d, 0x5e, 0xf0}), "00:1b:3c:4d:5e:f0");
  EXPECT_EQ(hex_byte_list(std::vector<std::uint8_t>{0x0a, 0xff}), (std::vector<std::string>{"0a", "ff"}));

  const fs::path root = "/srv/map/print_archive";
  EXPECT_EQ(*archive_relative_path(root, root / "2025-03-14" / "jobs" / "a.bin"), "2025-03-14/jobs/a.bin");
  EXPECT_EQ(*archive_relative_path("/srv/map/print_archive/", root / "d" / "x"), "d/x");
  EXPECT_EQ(*archive_relative_path(root, root / "d" / "bad\xff.bin"), "d/bad\xEF\xBF\xBD.bin");
  for (const fs::path& outside : {fs::path("/srv/map/other/a.bin"), root / ".." / "x", root, fs::path("/srv/map")})
    EXPECT_EQ(archive_relative_path(root, outside).error().display(), "archive path escaped its root") << outside;
}

}  // namespace
}  // namespace monitor
