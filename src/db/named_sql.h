// ":name" parameters: a statement text with named parameters becomes a text with "?" placeholders
// and the list of names in placeholder order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/sql_value.h"

namespace monitor {

struct NamedSql {
  std::string text;                // the statement with every ":name" replaced by "?"
  std::vector<std::string> names;  // one per "?", in order; a name may repeat
};

// Rewrites ":name" (a letter or "_" after the colon, then letters, digits and "_") to "?".
// Quoted texts ('...', "..."), backquoted identifiers, "-- " and "#" line comments and /* */
// comments are copied unchanged, and so are ":=" and "::". A text that already holds a "?"
// placeholder outside quotes and comments is an error, and so is an unclosed quote or comment.
Result<NamedSql> translate_named_sql(std::string_view sql);

// The positional values for a translated statement. Errors: a name the statement uses that
// `params` does not set, and a name `params` sets that the statement does not use.
Result<SqlParams> bind_named(const NamedSql& sql, const NamedParams& params);

}  // namespace monitor
