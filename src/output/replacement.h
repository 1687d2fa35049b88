// Replacement of matches into replacement files, the replacement log and the
// per-file run summary.
#pragma once

#include <string>

#include "match/search_types.h"

namespace vornik {

struct RecordBuffer;
class Stream;

// Opens "vornik.log" (on the first -r or -z) and the work area.
void open_replacement_log();
// Expands the mask for the file, sets rb->output and writes the header block.
// pattern_kind: 0 regular expression, 1 keyword.
void write_run_summary(int pattern_kind, RecordBuffer* rb);
// Replaces one match; on return match start/length describe the inserted text.
void replace_match(MatchRecord* match, RecordBuffer* rb);
// Tag operators then escapes, in place.
void expand_replacement(std::string& text, const MatchRecord* match, const RecordBuffer* rb);
// The tagged-string substitution alone, in place.
void expand_tag_operators(std::string& text, const MatchRecord* match, const RecordBuffer* rb);

// The replacement-file name for the scan file: the mask expanded with the
// four file-name names only, path backslashes restored.
std::string replacement_file_name();
// Writes the header block of one scan file to `log`.
void write_summary_block(Stream* log, int pattern_kind, const RecordBuffer* rb,
                         const std::string& output_name);
// Closes the replacement file that write_run_summary opened for rb (leaves
// standard output, the run's output stream and the log alone) and clears
// rb->output. A `complete` file takes the place of its name; any other is
// removed, and what the name held before stays.
void close_replacement_file(RecordBuffer* rb, bool complete = true);

}  // namespace vornik
