// Replacement of matches into replacement files and the replacement log.
#pragma once

#include <string>

#include "common/search_types.h"
#include "output/match_output.h"

namespace vornik {

struct RecordBuffer;

// Sizes the work area for the replacements of the run.
void prepare_replacement_work();
// The printer of the From>/To> lines: the replacement log `log` (none while
// it is not open), with the file-name field under -F only.
MatchPrinter log_printer(Stream* log, const Settings& s);
// Replaces one match and logs it through `log` (not at all when it has no
// stream); on return match start/length describe the inserted text.
void replace_match(MatchRecord* match, RecordBuffer* rb, MatchPrinter& log);
// Tag operators then escapes, in place.
void expand_replacement(std::string& text, const MatchRecord* match, const RecordBuffer* rb);
// The tagged-string substitution alone, in place.
void expand_tag_operators(std::string& text, const MatchRecord* match, const RecordBuffer* rb);

}  // namespace vornik
