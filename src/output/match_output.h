// Match output: the record lines of a match, tagged strings, per-file
// counters and the count and total blocks.
#pragma once

#include <cstdint>

#include "common/search_types.h"

namespace vornik {

struct RecordBuffer;
class Stream;

struct Counters {
  uint32_t file_matches = 0;
  uint32_t file_records_matched = 0;
  uint32_t last_counted_record = 0;
  uint32_t total_matches = 0;
  uint32_t total_records_matched = 0;
  uint32_t total_records_scanned = 0;
};
extern Counters counters;

// Where and how the lines of matches are written: one for a file's search
// output, one for the replacement log.
struct MatchPrinter {
  Stream* out = nullptr;  // none: nothing is written
  bool file_names = false;  // the file-name field leads every line
  // Nonzero while a backward search prints its matches: the number of
  // records of the file. Record numbers then count from the end (the last
  // record is 1) and the lines of a match over several records come last
  // record first, the order in which a backward scan meets them.
  uint32_t backward_total = 0;
  // The number fields' fill: zeros while the lines of a match over several
  // records are written, blanks otherwise. Set by every write_match_lines.
  bool zero_fill = false;
};

// The printer of match lines to `out`, with the file-name field where the
// settings ask for it: -F always, else unless -h when `show_file_names`
// (the run's flag, or 0 for output that names no files) is nonzero.
MatchPrinter match_printer(Stream* out, int32_t show_file_names);

void reset_file_counters();
void count_match(const MatchRecord* match, const RecordBuffer* rb);
// The same for a match from record `first` through record `last` (a match
// delivered after its search, as the backward search does).
void count_match(uint32_t first, uint32_t last);
// The record lines of the match, through the end of the current record.
void write_match_lines(MatchPrinter& printer, const MatchRecord* match, const RecordBuffer* rb);
// The same for a match whose last line is record `last_record` and ends at
// `last_end`, whatever record the buffer holds as current.
void write_match_lines(MatchPrinter& printer, const MatchRecord* match, const RecordBuffer* rb,
                       uint32_t last_record, size_t last_end);
void write_tagged_strings(const MatchPrinter& printer, const MatchRecord* match,
                          const RecordBuffer* rb);
void write_file_counts(RecordBuffer* rb);
void write_pending_totals();
void write_run_totals();

}  // namespace vornik
