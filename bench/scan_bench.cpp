// The payload scanner on one direction buffer: realistic UTF-16LE SQL batches (read both ways,
// and as the known UTF-16LE text of batches), and hostile buffers (an unclosed <order> repeated,
// one huge carry-out row, very many rows, very many identical items), each at 256 KiB and 2 MiB
// so the growth can be read off.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "pos_capture/scan_captured_payload.h"
#include "support/clock/fake_clock.h"

namespace monitor {
namespace {

std::string utf16le(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xC0 && c < 0xE0) { cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F); n = 2; }
    out += static_cast<char>(cp & 0xFF);
    out += static_cast<char>(cp >> 8);
    i += n;
  }
  return out;
}

// One SQL batch with an order document of ten lines and a carry-out section of the same order.
std::string realistic_batch(int number) {
  const std::string n = std::to_string(number);
  std::string doc = "EXEC dbo.PutOrderXml @OrderNumber = " + n + ", @Xml = N'<order><summary ordernumber=\"" + n +
                    "\" displayordernumber=\"" + std::to_string(number % 500) +
                    "\" ordertypecode=\"2\" customername=\"José Núñez\" address1=\"12 Main St\" "
                    "itemcount=\"10\" subtotal=\"45.00\" tax=\"3.60\" total=\"48.60\" starttime=\"2026-03-15 12:00\"/>";
  for (int i = 0; i < 10; ++i) {
    doc += "<item menuname=\"General Tso Chicken " + std::to_string(i) + "\" menudefinitionid=\"" +
           std::to_string(100 + i) + "\" orderdetailid=\"" + std::to_string(number * 10 + i) +
           "\" quantity=\"1\" price=\"4.50\" total=\"4.50\" odtimestamp=\"2026-03-15T12:00:0" + std::to_string(i) +
           "\"><modifier modifierid=\"31\" modifiercontent=\"A\" modifiercontents=\"Extra sauce\" "
           "modifierprice=\"0.00\"/><option displayname=\"Brown rice\" addonprice=\"0\"/></item>";
  }
  doc += "</order>'; <vimo><o>1~" + n + "</o>";
  for (int i = 0; i < 10; ++i)
    doc += "<d>1~" + std::to_string(number * 10 + i) + " 2~" + std::to_string(100 + i) + " 6~1 7~4.50</d><m>1~31 2~A Extra sauce</m>";
  doc += "</vimo>";
  return doc;
}

std::string realistic(std::size_t size) {
  std::string out;
  for (int n = 1000; out.size() < size; ++n) out += utf16le(realistic_batch(n));
  return out;
}

std::string repeated_open_tags(std::size_t size) {
  std::string out;
  while (out.size() < size) out += "<order><summary ordernumber=\"1\"><item menuname=\"a\">";
  return out + "</vimo>";
}

std::string huge_row(std::size_t size) {
  return "<vimo><o>1~5</o><d>1~7 2~9 6~" + std::string(size, '1') + " 7~x</d></vimo>";
}

// One carry-out section of very many rows, waiting for its document.
std::string many_rows(std::size_t size) {
  std::string out = "<vimo><o>1~5</o>";
  for (int i = 0; out.size() < size; ++i) out += "<d>1~" + std::to_string(i) + " 2~5</d>";
  return out + "</vimo>";
}

// The same with its document: the rows become the order's lines, merged and queued.
std::string many_rows_joined(std::size_t size) {
  return many_rows(size) + "<order><summary ordernumber=\"5\"/></order>";
}

std::string identical_items(std::size_t size) {
  std::string out = "<order><summary ordernumber=\"5\" itemcount=\"3\"/>";
  while (out.size() < size) out += "<item menuname=\"a\" menudefinitionid=\"1\"></item>";
  return out + "</order>";
}

// Lines of one product that differ only in quantity, in ascending or descending order: the
// merge meets every line again, but never at the position where it was first seen.
std::string distinct_quantities(std::size_t size, bool descending) {
  std::string out = "<order><summary ordernumber=\"5\"/>";
  std::size_t lines = size / 64;
  for (std::size_t i = 0; i < lines; ++i)
    out += "<item menuname=\"a\" menudefinitionid=\"1\" quantity=\"" + std::to_string(descending ? lines - i : i + 1) +
           "\"></item>";
  return out + "</order>";
}
std::string ascending_quantities(std::size_t size) { return distinct_quantities(size, false); }
std::string descending_quantities(std::size_t size) { return distinct_quantities(size, true); }

struct Fixture {
  testing::FakeClock clock;
  OrderReceiver receiver;
  std::unique_ptr<CaptureState> state;
  Fixture() {
    auto [sender, rec] = make_order_queue();
    receiver = std::move(rec);
    state = std::make_unique<CaptureState>(std::move(sender), std::make_shared<PendingCounter>(0), clock);
  }
};

// primed: the state has already seen the same buffer once (the merge meets every line again).
// prime: when given, the state has first seen that buffer instead.
// encoding: utf16le for the text of SQL batches, as the capture loop hands it over after
// de-framing; unknown for bytes read both ways.
void run(benchmark::State& bench, std::string (*make)(std::size_t), bool primed,
         std::string (*prime)(std::size_t) = nullptr, PayloadEncoding encoding = PayloadEncoding::unknown) {
  const std::string bytes = make(static_cast<std::size_t>(bench.range(0)) * 1024);
  const std::string first_bytes = prime ? prime(static_cast<std::size_t>(bench.range(0)) * 1024) : bytes;
  std::size_t queued = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto fixture = std::make_unique<Fixture>();
    if (primed) {
      std::string first = first_bytes;
      scan_captured_payload(*fixture->state, first, encoding);
    }
    std::string buffer = bytes;
    bench.ResumeTiming();
    queued += scan_captured_payload(*fixture->state, buffer, encoding).queued;
    bench.PauseTiming();
    fixture.reset();
    bench.ResumeTiming();
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * bytes.size()));
  bench.counters["queued/scan"] = static_cast<double>(queued) / static_cast<double>(bench.iterations());
}

void BM_Realistic(benchmark::State& s) { run(s, realistic, false); }
void BM_RealisticBatch(benchmark::State& s) { run(s, realistic, false, nullptr, PayloadEncoding::utf16le); }
void BM_RealisticAgain(benchmark::State& s) { run(s, realistic, true); }
void BM_RepeatedOpenTags(benchmark::State& s) { run(s, repeated_open_tags, false); }
void BM_HugeRow(benchmark::State& s) { run(s, huge_row, false); }
void BM_ManyRows(benchmark::State& s) { run(s, many_rows, false); }
void BM_ManyRowsJoined(benchmark::State& s) { run(s, many_rows_joined, false); }
void BM_ManyRowsJoinedAgain(benchmark::State& s) { run(s, many_rows_joined, true); }
void BM_IdenticalItems(benchmark::State& s) { run(s, identical_items, false); }
void BM_IdenticalItemsAgain(benchmark::State& s) { run(s, identical_items, true); }
void BM_ReorderedItemsAgain(benchmark::State& s) { run(s, descending_quantities, true, ascending_quantities); }

#define SIZES Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Realistic)->SIZES;
BENCHMARK(BM_RealisticBatch)->SIZES;
BENCHMARK(BM_RealisticAgain)->SIZES;
BENCHMARK(BM_RepeatedOpenTags)->SIZES;
BENCHMARK(BM_HugeRow)->Arg(256)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyRows)->SIZES;
BENCHMARK(BM_ManyRowsJoined)->SIZES;
BENCHMARK(BM_ManyRowsJoinedAgain)->SIZES;
BENCHMARK(BM_IdenticalItems)->SIZES;
BENCHMARK(BM_IdenticalItemsAgain)->SIZES;
BENCHMARK(BM_ReorderedItemsAgain)->Arg(64)->SIZES;

}  // namespace
}  // namespace monitor

BENCHMARK_MAIN();
