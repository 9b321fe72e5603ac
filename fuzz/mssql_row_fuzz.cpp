// SQL Server cells as the mirror reads them: a text cell read as every kind terminates, an integer
// read agrees with its 64-bit reading, and a refusal names the column.
#include "db/mssql_query.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  MssqlRow row;
  row.cells.push_back(std::string(fuzz::as_text(data, size)));
  auto wide = row.get_int64(0);
  auto narrow = row.get_int32(0);
  if (narrow.ok() && *narrow) fuzz::require(wide.ok() && *wide && **wide == **narrow, "32-bit reads agree with 64-bit");
  if (!wide.ok()) fuzz::require(wide.error().chain().rfind("column 0: ", 0) == 0, "a refusal names the column");
  (void)row.get_double(0);
  auto text = row.get_text(0);
  fuzz::require(text.ok() && *text && text->value().size() == size, "a text cell reads as itself");
  (void)guard_mssql_query(fuzz::as_text(data, size));
  return 0;
}
