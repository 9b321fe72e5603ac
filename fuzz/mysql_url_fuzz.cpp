// MySQL URLs: parsing terminates, a refusal is one of the parser's own fixed texts (never a piece
// of the URL), and the description is made of host, port and database alone.
#include "fuzz_input.h"
#include "settings/mysql_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace monitor;
  const std::string_view text = fuzz::as_text(data, size);
  auto url = parse_mysql_url(text);
  const std::string described = describe_mysql_target(text);
  if (!url.ok()) {
    const std::string chain = url.error().chain();
    fuzz::require(chain.rfind("MySQL URL ", 0) == 0 && chain.size() < 64, "a refusal is a fixed text");
    fuzz::require(described == "invalid MySQL connection configuration", "a refused URL is described as invalid");
    return 0;
  }
  const std::string host = url->host_is_ipv6 ? "[" + url->host + "]" : url->host;
  fuzz::require(described == host + ":" + std::to_string(url->port) + "/" + url->database.value_or("(default)"),
                "the description is host, port and database");
  return 0;
}
