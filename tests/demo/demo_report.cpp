// Reads what Monitor made of the demonstration network's traffic, waits (up to a deadline) for
// each result it expects, requests one reprint, and prints what happened as a person reads it at a
// glance. Its exit status is 0 when every result is there, 1 otherwise (each missing one is
// marked "!!"). With --wait-for-mirror it only waits for the database monitor's first pass.
//
//   demo_report --app DIR --printer-jobs DIR --sql-server DIR --feed DIR --terminal-log FILE
//               --version X.Y.Z [--soak] [--wait-for-mirror] [--deadline SECONDS]
// The MariaDB account is the URL in MONITOR_TEST_MYSQL_URL.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "common/store_time.h"
#include "common/text.h"
#include "demo/demo_outcome.h"
#include "demo/demo_scenario.h"
#include "demo/demo_tools.h"
#include "printer_capture/archive_text.h"

namespace monitor::demo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string padded(std::string text, std::size_t width) {
  // Counts code points, not bytes, so that names with accents line up.
  const std::size_t length = count_code_points(text);
  if (length < width) text.append(width - length, ' ');
  return text;
}

class Report {
 public:
  explicit Report(Clock::time_point deadline) : deadline_(deadline) {}

  // Polls the condition every 200 ms until it holds or the deadline has passed.
  bool eventually(const std::function<bool()>& condition) {
    while (Clock::now() < deadline_) {
      if (condition()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return condition();
  }

  void section(const std::string& title) { std::printf("\n== %s\n", title.c_str()); }
  void line(const std::string& text) { std::printf("  %s\n", text.c_str()); }
  void problem(const std::string& text) {
    std::printf("  !! %s\n", text.c_str());
    problems_.push_back(text);
  }
  void expect(bool ok, const std::string& good, const std::string& bad) { ok ? line(good) : problem(bad); }

  int finish() {
    std::fflush(stdout);
    if (problems_.empty()) return 0;
    std::printf("\n%zu result(s) missing or wrong:\n", problems_.size());
    for (const auto& p : problems_) std::printf("  - %s\n", p.c_str());
    return 1;
  }

 private:
  Clock::time_point deadline_;
  std::vector<std::string> problems_;
};

struct Demo {
  Outcome& outcome;
  Report& report;
  bool soak = false;
  std::string version;
  std::string legacy_table = "delivery_monitor.`" + eastern_day_stamp() + "`";

  // The orders the log says were sent, as the scenario made them.
  std::vector<TerminalOrder> sent_orders() const {
    std::vector<TerminalOrder> orders;
    const std::vector<TerminalOrder> demo = demo_orders();
    for (const auto& [number, n] : outcome.sent().orders) {
      if (soak) {
        orders.push_back(soak_order(n));
      } else {
        for (const TerminalOrder& o : demo) {
          if (o.number == number) orders.push_back(o);
        }
      }
    }
    return orders;
  }

  bool captured(const TerminalOrder& o) {
    const auto saved = outcome.order(o.number);
    if (!saved || saved->source != "pcap_main" || saved->lines != o.lines) return false;
    return !o.delivery || outcome.legacy_row(o.number, "pcap_delivery").has_value();
  }

  bool mirrored(std::int32_t number) {
    const auto saved = outcome.order(number);
    return saved && saved->source == "mssql_monitor" && saved->mirrored && !saved->lines.empty();
  }

  bool first_pass_done() {
    const std::vector<std::int32_t> numbers = outcome.pos_database_orders();
    return !numbers.empty() && outcome.menu_count() >= 5 && outcome.legacy_row(5003, "mssql_web_monitor") &&
           std::all_of(numbers.begin(), numbers.end(), [&](std::int32_t n) { return mirrored(n); });
  }

  void captured_orders(const std::vector<TerminalOrder>& orders) {
    report.section("Orders the POS terminal sent, as Monitor read them from its SQL traffic");
    if (orders.empty()) return report.problem("the POS log names no order sent");
    report.eventually([&] {
      return std::all_of(orders.begin(), orders.end(), [&](const TerminalOrder& o) { return !o.saved || captured(o); });
    });
    std::size_t saved = 0, left_alone = 0, wrong = 0;
    for (const TerminalOrder& o : orders) {
      const auto row = outcome.order(o.number);
      const std::string head = padded(std::to_string(o.number), 6) + padded(o.kind, 14);
      if (!o.saved) {
        const bool untouched = !row && !outcome.legacy_row(o.number, "pcap_delivery");
        ++(untouched ? left_alone : wrong);
        if (!soak || !untouched) {
          report.expect(untouched, head + "left alone: " + o.left_alone_because,
                        head + "should have been left alone (" + o.left_alone_because + "), but it was saved");
        }
        continue;
      }
      if (!captured(o)) {
        ++wrong;
        report.problem(head + "not saved as sent" +
                       (row ? " (source " + row->source + ", lines: " + join(row->lines, ", ") + ")" : std::string()));
        continue;
      }
      ++saved;
      if (soak) continue;
      report.line(head + "saved to zarn_orders as " + row->type_label + ": " + join(row->lines, ", "));
      if (o.delivery) {
        const auto legacy = outcome.legacy_row(o.number, "pcap_delivery");
        report.line(padded("", 20) + "and its address to " + legacy_table + ": " + legacy->address1 + ", " +
                    legacy->city);
      }
    }
    if (soak) {
      report.line(std::to_string(orders.size()) + " orders sent: " + std::to_string(saved) +
                  " counter and delivery orders saved, " + std::to_string(left_alone) +
                  " dine-in and web orders left alone" + (wrong ? ", " + std::to_string(wrong) + " wrong" : ""));
    } else {
      report.line("(the counter order's numbered rows carry only menu-definition numbers; the names come from the");
      report.line(" POS menu catalog, which the database monitor copied into zarn_orders)");
    }
  }

  void mirrored_orders() {
    report.section("Orders mirrored from the POS database (SQL Server stand-in; a pass every 15 s)");
    std::vector<std::int32_t> numbers;
    report.eventually([&] {
      numbers = outcome.pos_database_orders();
      return !numbers.empty() && std::all_of(numbers.begin(), numbers.end(), [&](std::int32_t n) { return mirrored(n); });
    });
    if (numbers.empty()) return report.problem("the SQL Server stand-in names no order of its POS database");
    std::size_t done = 0;
    for (std::int32_t number : numbers) {
      const auto row = outcome.order(number);
      if (!mirrored(number)) {
        report.problem(std::to_string(number) + " was not mirrored");
        continue;
      }
      ++done;
      if (soak) continue;
      report.line(padded(std::to_string(number), 6) + padded(row->type_label, 14) + "total " + row->total + ": " +
                  join(row->lines, ", "));
    }
    if (soak) report.line(std::to_string(done) + " of " + std::to_string(numbers.size()) + " orders mirrored");
    if (soak) return;
    const auto web = outcome.legacy_row(5003, "mssql_web_monitor");
    report.expect(web.has_value(),
                  "5003 is a completed web delivery: its address is in " + legacy_table +
                      (web ? ": " + web->address1 + ", " + web->city : "") + " (owner mssql_web_monitor)",
                  "the completed web delivery 5003 has no row in " + legacy_table);
    const std::int64_t menus = outcome.menu_count();
    report.expect(menus >= 5, "menu catalog: " + std::to_string(menus) + " menus copied into zarn_orders.menus",
                  "the menu catalog was not copied (" + std::to_string(menus) + " menus)");
  }

  struct ReceiptFate {
    Receipt receipt;
    std::string sha256;
    std::vector<ArchivedJob> archived;  // the archive's jobs with these bytes
    bool published = false;
  };

  std::vector<ReceiptFate> receipts() {
    std::vector<ReceiptFate> fates;
    const std::vector<TerminalOrder> orders = sent_orders();
    for (const auto& [number, n] : outcome.sent().receipts) {
      for (const TerminalOrder& o : orders) {
        if (o.number != number) continue;
        Receipt r = receipt_for(o);
        fates.push_back({r, sha256_hex(r.bytes), {}, false});
      }
    }
    const std::vector<ArchivedJob> archived = outcome.archived_jobs();
    const std::vector<PublishedJob> published = outcome.published_jobs();
    for (ReceiptFate& f : fates) {
      for (const ArchivedJob& a : archived) {
        if (a.job.sha256 == f.sha256 && a.raw == f.receipt.bytes) f.archived.push_back(a);
      }
      for (const PublishedJob& p : published) {
        if (!f.archived.empty() && p.capture_id == f.archived[0].job.capture_id && p.sha256 == f.sha256) {
          f.published = true;
        }
      }
    }
    return fates;
  }

  static bool printed(const std::vector<std::string>& at_printer, const std::string& bytes) {
    return std::find(at_printer.begin(), at_printer.end(), bytes) != at_printer.end();
  }

  // The archived receipts; empty when something is missing.
  std::vector<ReceiptFate> printer_capture() {
    report.section("Receipts the POS printed, as Monitor captured, archived and published them");
    std::vector<ReceiptFate> fates;
    report.eventually([&] {
      fates = receipts();
      const auto at_printer = outcome.printed_jobs();
      return !fates.empty() && std::all_of(fates.begin(), fates.end(), [&](const ReceiptFate& f) {
        return f.archived.size() == 1 && f.published && printed(at_printer, f.receipt.bytes);
      });
    });
    if (fates.empty()) report.problem("the POS log names no receipt printed");
    const auto at_printer = outcome.printed_jobs();
    std::size_t good = 0;
    for (const ReceiptFate& f : fates) {
      if (!printed(at_printer, f.receipt.bytes)) report.problem(f.receipt.title + " did not reach the printer");
      if (f.archived.size() != 1) {
        report.problem(f.receipt.title + " is archived " + std::to_string(f.archived.size()) + " times");
        continue;
      }
      const ArchivedJob& a = f.archived[0];
      if (!f.published) report.problem(f.receipt.title + " (" + a.job.capture_id + ") is not in printer_capture_jobs");
      const bool preview_ok = f.receipt.has_image ? a.preview_is_png : a.preview.empty();
      if (!preview_ok) report.problem(f.receipt.title + ": preview " + (a.preview.empty() ? "missing" : "unexpected"));
      good += f.published && preview_ok;
      if (soak) continue;
      report.line(padded(f.receipt.title, 20) + std::to_string(a.job.byte_count) + " bytes, sha256 " +
                  f.sha256.substr(0, 16) + "..., capture " + a.job.capture_id);
      report.line(padded("", 20) + (a.preview.empty()
                                        ? std::string("no preview (the job holds no raster image)")
                                        : "preview " + a.preview.string() + " (" + std::to_string(a.job.preview_width) +
                                              "x" + std::to_string(a.job.preview_height) + ")"));
    }
    if (!soak && good == fates.size()) {
      report.line("each job's bytes are in the archive as sent and in zarn_orders.printer_capture_jobs");
    }
    if (soak) {
      report.line(std::to_string(fates.size()) + " receipts printed: " + std::to_string(good) +
                  " archived once each (with a preview when they hold an image) and published");
    }
    return fates;
  }

  void reprint(const std::vector<ReceiptFate>& fates) {
    report.section("A reprint requested through zarn_orders.printer_reprint_requests");
    const ReceiptFate* chosen = nullptr;
    for (const ReceiptFate& f : fates) {
      if (f.receipt.title == "receipt 4712" && f.archived.size() == 1) chosen = &f;
    }
    if (!chosen) return report.problem("the delivery's receipt is not archived; nothing to reprint");
    const std::string& capture_id = chosen->archived[0].job.capture_id;
    const std::size_t before = outcome.printed_jobs().size();
    auto id = outcome.request_reprint(capture_id);
    if (!id) return report.problem("could not request the reprint: " + id.error().display());
    report.line("request " + std::to_string(*id) + " for capture " + capture_id + " (" + chosen->receipt.title + ")");
    std::optional<ReprintRequest> request;
    report.eventually([&] {
      request = outcome.reprint(*id);
      return request && request->status != "pending" && request->status != "processing" &&
             outcome.printed_jobs().size() > before;
    });
    if (!request || request->status != "completed") {
      return report.problem("the reprint request ended " + (request ? request->status + " " + request->error : "unread"));
    }
    const std::vector<std::string> jobs = outcome.printed_jobs();
    if (jobs.size() <= before) return report.problem("the reprint did not reach the printer");
    const std::string& received = jobs[before];
    report.line("completed, " + std::to_string(request->sent.value_or(0)) + " bytes sent");
    report.expect(received == chosen->receipt.bytes,
                  "the printer received " + std::to_string(received.size()) +
                      " bytes, byte for byte the receipt the POS printed (sha256 " + sha256_hex(received).substr(0, 16) +
                      "...)",
                  "the printer received " + std::to_string(received.size()) + " bytes that differ from the receipt");
  }

  void self_update() {
    report.section("Self-update (first check 30 s after start)");
    std::string head;
    report.eventually([&] {
      for (const std::string& h : outcome.feed_requests()) {
        if (h.starts_with("GET /linux/latest.json ")) head = h;
      }
      return !head.empty() && outcome.staged_updates().empty();
    });
    if (head.empty()) return report.problem("Monitor did not ask the update feed for its manifest");
    const bool agent = head.find("User-Agent: ZARN-Monitor/" + version) != std::string::npos;
    report.expect(agent, "Monitor fetched /linux/latest.json as ZARN-Monitor/" + version,
                  "the manifest request does not say ZARN-Monitor/" + version);
    const std::vector<std::string> staged = outcome.staged_updates();
    report.expect(staged.empty(), "the feed names " + version + " as the latest: nothing downloaded or installed",
                  "left in Monitor's folder after the check: " + join(staged, ", "));
  }

  // Monitor's own reprint passed the printer capture too: by now (after the update check, seconds
  // later) it would be in the archive had it been taken for a new job.
  void own_reprint_not_archived(std::size_t receipts) {
    if (soak) return;
    report.section("Afterwards");
    const std::size_t archived = outcome.archived_jobs().size();
    report.expect(archived == receipts,
                  "the archive holds " + std::to_string(archived) +
                      " jobs, one per receipt: Monitor's own reprint was not archived again",
                  "the archive holds " + std::to_string(archived) + " jobs for " + std::to_string(receipts) +
                      " receipts");
  }

  void sessions() {
    report.section("What the SQL Server stand-in served");
    for (const ServedSession& s : outcome.sql_sessions()) {
      const std::string who = s.read_only_intent ? "database monitor" : "terminal (" + s.application + ")";
      if (!s.accepted) {
        report.problem(who + ": login refused");
      } else if (s.read_only_intent) {
        report.expect(s.login_in_tls && s.encrypted_requests == s.requests,
                      who + ": read-only login and " + std::to_string(s.requests) + " statements, all inside TLS",
                      who + ": " + std::to_string(s.requests - s.encrypted_requests) + " statements outside TLS");
      } else {
        report.expect(s.client_encryption == 0 && s.login_in_tls && s.encrypted_requests == 0,
                      who + ": login inside TLS, then " + std::to_string(s.requests) +
                          " SQL batches in the clear (encryption off, as the POS has it)",
                      who + ": not a login-only encryption session");
      }
    }
  }
};

int run(int argc, char** argv) {
  const Arguments args(argc, argv,
                       "demo_report --app DIR --printer-jobs DIR --sql-server DIR --feed DIR --terminal-log FILE "
                       "--version X.Y.Z [--soak] [--wait-for-mirror] [--deadline SECONDS]");
  const char* url = std::getenv("MONITOR_TEST_MYSQL_URL");
  if (!url) fail(args.program(), "MONITOR_TEST_MYSQL_URL is not set");
  Folders folders{args.required("app"), args.required("printer-jobs"), args.required("sql-server"),
                  args.required("feed"), args.required("terminal-log")};
  auto outcome = Outcome::open(url, folders);
  if (!outcome) fail(args.program(), outcome.error().display());
  Report report(Clock::now() + std::chrono::seconds(std::stoi(args.value_or("deadline", "60"))));
  Demo demo{**outcome, report, args.has("soak"), args.required("version")};

  if (args.has("wait-for-mirror")) {
    if (report.eventually([&] { return demo.first_pass_done(); })) return 0;
    fail(args.program(), "the database monitor's first pass did not mirror the POS database");
  }
  demo.captured_orders(demo.sent_orders());
  demo.mirrored_orders();
  const auto receipts = demo.printer_capture();
  if (!demo.soak) demo.reprint(receipts);
  demo.self_update();
  demo.sessions();
  demo.own_reprint_not_archived(receipts.size());
  return report.finish();
}

}  // namespace
}  // namespace monitor::demo

int main(int argc, char** argv) { return monitor::demo::run(argc, argv); }
