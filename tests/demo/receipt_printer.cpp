// The receipt printer for the demonstration network: a raw-printing listener on port 9100 that
// stores the bytes of each connection, in the order the connections end, as DIR/job-001.bin,
// job-002.bin, ... and runs until SIGINT or SIGTERM.
//
//   receipt_printer --address IP --jobs DIR
#include <cstdio>

#include "demo/demo_tools.h"
#include "support/printer/printer_listener.h"

namespace monitor::demo {
namespace {

int run(int argc, char** argv) {
  const Arguments args(argc, argv, "receipt_printer --address IP --jobs DIR");
  StopSignals signals;
  const std::filesystem::path dir = args.required("jobs");
  std::filesystem::create_directories(dir);
  testing::PrinterListener printer(args.required("address"), 9100);
  if (!printer.ok()) fail(args.program(), "cannot listen on port 9100 of " + args.required("address"));
  std::printf("receipt_printer: listening on %s:9100\n", args.required("address").c_str());
  std::fflush(stdout);
  std::size_t stored = 0;
  do {
    const std::vector<std::string> jobs = printer.jobs();
    for (; stored < jobs.size(); ++stored) {
      char name[32];
      std::snprintf(name, sizeof name, "job-%03zu.bin", stored + 1);
      write_file_atomically(dir / name, jobs[stored]);
    }
  } while (!signals.wait(std::chrono::milliseconds(50)));
  return 0;
}

}  // namespace
}  // namespace monitor::demo

int main(int argc, char** argv) { return monitor::demo::run(argc, argv); }
