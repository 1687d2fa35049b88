// Match output: the record lines of a match, tagged strings, per-file
// counters and the count and total blocks.
#pragma once

#include <cstdint>

#include "match/search_types.h"

namespace vornik {

struct RecordBuffer;

struct Counters {
  uint32_t file_matches = 0;
  uint32_t file_records_matched = 0;
  uint32_t last_counted_record = 0;
  uint32_t total_matches = 0;
  uint32_t total_records_matched = 0;
  uint32_t total_records_scanned = 0;
};
extern Counters counters;

// Nonzero while a backward search prints its matches: the number of records
// of the file. Record numbers then count from the end (the last record is
// 1) and the lines of a match over several records come last record first,
// the order in which a backward scan meets them.
extern uint32_t backward_record_total;

void reset_file_counters();
void count_match(const MatchRecord* match, const RecordBuffer* rb);
void write_match_lines(const MatchRecord* match, RecordBuffer* rb);
void write_tagged_strings(const MatchRecord* match, const RecordBuffer* rb);
void write_file_counts(RecordBuffer* rb);
void write_pending_totals();
void write_run_totals();

}  // namespace vornik
