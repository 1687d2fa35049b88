// Match output: the record lines of a match, tagged strings, per-file
// counters and the count and total blocks.
#pragma once

#include <cstdint>
#include <string>

#include "common/search_types.h"

namespace vornik {

struct RecordBuffer;
struct Settings;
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
  const Settings* settings = nullptr;  // the fields and colours in force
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

// The printer of match lines to `out` under the settings `s`, with the
// file-name field where they ask for it: -F always, else unless -h when
// `show_file_names` (the run's flag, or 0 for output that names no files)
// is nonzero.
MatchPrinter match_printer(Stream* out, int32_t show_file_names, const Settings& s);

void reset_file_counters(Counters& c);
// Counts a match into the file's counters; `all_matches` (-a) counts each
// record once, however many matches share it.
void count_match(Counters& c, bool all_matches, const MatchRecord* match, const RecordBuffer* rb);
// The same for a match from record `first` through record `last` (a match
// delivered after its search, as the backward search does).
void count_match(Counters& c, bool all_matches, uint32_t first, uint32_t last);
// The record lines of the match, through the end of the current record.
void write_match_lines(MatchPrinter& printer, const MatchRecord* match, const RecordBuffer* rb);
// The same for a match whose last line is record `last_record` and ends at
// `last_end`, whatever record the buffer holds as current.
void write_match_lines(MatchPrinter& printer, const MatchRecord* match, const RecordBuffer* rb,
                       uint32_t last_record, size_t last_end);
void write_tagged_strings(const MatchPrinter& printer, const MatchRecord* match,
                          const RecordBuffer* rb);
// Adds the file's counters to the totals and writes its count block: to
// the file's output under -c or -k (named as `show_file_names` and the
// settings ask), and to the replacement `log` (when there is one) under -r
// or -z, headed by `log_name`.
void write_file_counts(Counters& c, RecordBuffer* rb, const Settings& s, int32_t show_file_names,
                       Stream* log, const std::string& log_name);
// The totals so far (-C), when some record was scanned; under
// `untranslated` (-U) they are written in text mode.
void write_pending_totals(const Counters& c, Stream* out, bool untranslated);
// The end of the run's output: the run totals under -s to the current
// output, which is then closed when it is a dependent file (standard output
// takes its place), and under -D the colours put back on standard error.
void write_run_totals(const Counters& c, Stream*& current_output, const Settings& s);

}  // namespace vornik
