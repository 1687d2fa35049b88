// Replacement of matches into replacement files, the replacement log and the
// per-file run summary.
#pragma once

#include <string>

#include "match/search_types.h"

namespace vornik {

struct RecordBuffer;

// Opens "vornik.log" (on the first -r or -z) and the work area.
void open_replacement_log();
// Expands the mask for the file, sets rb->output and writes the header block.
// pattern_kind: 0 regular expression, 1 keyword.
void write_run_summary(int pattern_kind, RecordBuffer* rb);
// Replaces one match; on return match start/length describe the inserted text.
void replace_match(MatchRecord* match, RecordBuffer* rb);
// Tag operators then escapes, in place.
void expand_replacement(std::string& text, const MatchRecord* match, const RecordBuffer* rb);

}  // namespace vornik
