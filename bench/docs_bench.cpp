// Web-order document parsing over decoded text: a realistic mix of order documents and
// carry-out sections, and hostile inputs that would make a backtracking or rescanning parser
// quadratic. Each case runs at 256 KiB and 2 MiB; at the end the time ratio of the two sizes is
// printed per case (linear work gives about 8).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "carryout/carryout_text.h"
#include "delivery_parser/attribute_list.h"
#include "order_records/captured_text.h"
#include "pos_capture/order_document_parser.h"

namespace monitor {
namespace {

constexpr int64_t kSmall = 256 << 10, kLarge = 2 << 20;

std::string realistic_text(size_t size) {
  std::string text;
  for (int n = 0; text.size() < size; ++n) {
    std::string number = std::to_string(100000 + n);
    text += "exec dbo.PutOrderXml @xml=N'<?xml version=\"1.0\"?><Order><Summary OrderNumber=\"" + number +
            "\" DisplayOrderNumber=\"" + std::to_string(n % 500) +
            "\" OrderTypeCode=\"2\" OrderTypeName=\"Delivery\" StartTime=\"2024-06-11T12:34:56\""
            " SubTotal=\"$41.40\" Tax=\"3.31\" Total=\"44.71\" ItemCount=\"4\" CustomerName=\"Jane &amp; Co\""
            " Address1=\"12 Main St\" City=\"Springfield\" Phone=\"555-0100\" ServiceCharge=\"0.00\"/>";
    for (int i = 0; i < 4; ++i) {
      text += "<Item OrderDetailID=\"" + std::to_string(n * 10 + i) + "\" MenuDefinitionID=\"" + std::to_string(500 + i) +
              "\" MenuID=\"12\" OptionLevel=\"0\" MenuName=\"General Tso&apos;s Chicken\" Quantity=\"1\""
              " Price=\"9.85\" Total=\"10.35\" ODTimeStamp=\"2024-06-11T12:35:00\" IsDeleted=\"N\">"
              "<Modifier ModifierID=\"31\" ModifierContent=\"A\" ModifierContents=\"Extra sauce [M#31]\""
              " ModifierPrice=\"0.50\"/><Option DisplayName=\"Large\" AddOnPrice=\"0\" Price=\"0.00\"/></Item>";
    }
    text += "</Order>'\r\n";
    if (n % 3 == 0) {
      text += "exec dbo.PutOrderDetailXml N'<vimo><o>1~" + number + " 2~N'Jane''s' 3~20240611</o>";
      for (int i = 0; i < 3; ++i)
        text += "<d>1~" + std::to_string(n * 10 + i) + " 2~0507 6~1 7~9.85 12~N 15~0.79 19~10.35</d><m>1~31 2~A Sauce 3~0.50</m>"
                "<p>2~88 4~Large 6~1 7~0.00</p>";
      text += "</vimo>'\r\n";
    }
  }
  return text;
}

std::string repeated(std::string_view unit, size_t size) {
  std::string text;
  text.reserve(size + unit.size());
  while (text.size() < size) text += unit;
  return text;
}

std::string one_big_detail_row(size_t size) {
  return "<vimo><o>1~1</o><d>1~" + repeated(" 12 N'x''", size) + "</d></vimo>";
}

std::string attribute_name_run(size_t size) {
  return "<order><summary " + std::string(size, 'a') + "/></order>";
}

std::string modifier_flood(size_t size) {
  return "<order><summary ordernumber='1'/><item menuname='x'>" +
         repeated("<modifier modifiercontents='m'/><option displayname='o'/>", size) + "</item></order>";
}

void run_documents(benchmark::State& state, std::string (*make)(size_t)) {
  const std::string text = make(static_cast<size_t>(state.range(0)));
  size_t found = 0;
  for (auto _ : state) {
    auto orders = parse_order_documents(text);
    auto sections = parse_carryout_text(text);
    found = orders.size() + sections.size();
    benchmark::DoNotOptimize(orders);
    benchmark::DoNotOptimize(sections);
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Realistic(benchmark::State& state) { run_documents(state, realistic_text); }
void BM_OrderWithoutClosingTag(benchmark::State& state) {
  run_documents(state, [](size_t n) { return repeated("<order ", n); });
}
void BM_OneLargeDetailRow(benchmark::State& state) { run_documents(state, one_big_detail_row); }
void BM_ManyDetailRows(benchmark::State& state) {
  run_documents(state, [](size_t n) { return "<vimo><o>1~1</o>" + repeated("<d>1~1</d>", n) + "</vimo>"; });
}
void BM_AttributeNameRun(benchmark::State& state) { run_documents(state, attribute_name_run); }
void BM_UnquotedAttributeSoup(benchmark::State& state) {
  run_documents(state, [](size_t n) { return "<order><summary " + repeated("a = b=\"", n) + "/></order>"; });
}
void BM_ModifierFlood(benchmark::State& state) { run_documents(state, modifier_flood); }
void BM_ItemsWithoutClosingTag(benchmark::State& state) {
  run_documents(state, [](size_t n) { return "<order><summary/>" + repeated("<item menuname='x'>", n) + "</order>"; });
}

void BM_DecodeAndSanitize(benchmark::State& state) {
  const std::string bytes = realistic_text(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto utf8 = decode_captured_utf8(bytes);
    auto utf16 = choose_utf16_text(bytes);
    benchmark::DoNotOptimize(utf8);
    benchmark::DoNotOptimize(utf16);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

#define DOCS_BENCH(fn) BENCHMARK(fn)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)
DOCS_BENCH(BM_Realistic);
DOCS_BENCH(BM_OrderWithoutClosingTag);
DOCS_BENCH(BM_OneLargeDetailRow);
DOCS_BENCH(BM_ManyDetailRows);
DOCS_BENCH(BM_AttributeNameRun);
DOCS_BENCH(BM_UnquotedAttributeSoup);
DOCS_BENCH(BM_ModifierFlood);
DOCS_BENCH(BM_ItemsWithoutClosingTag);
DOCS_BENCH(BM_DecodeAndSanitize);

// Prints, after the usual table, the 2 MiB / 256 KiB time ratio of every case.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration)
        times_[run.run_name.function_name][run.run_name.args] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %s\n", "case", "time(2 MiB) / time(256 KiB)");
    for (const auto& [name, by_size] : times_) {
      auto small = by_size.find(std::to_string(kSmall)), large = by_size.find(std::to_string(kLarge));
      if (small != by_size.end() && large != by_size.end() && small->second > 0)
        std::printf("%-28s %.2f\n", name.c_str(), large->second / small->second);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace
}  // namespace monitor

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  monitor::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
