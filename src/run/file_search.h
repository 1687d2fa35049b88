// The search of one scan file: its record buffer set up from the run
// settings, and the search loop that hands every match to its action and
// decides where the search resumes.
#pragma once

#include <cstdint>

#include "common/search_types.h"

namespace vornik {

struct RecordBuffer;

// Initialises the file's record buffer on the run's file buffer, with the
// run's current output and terminators and the settings in force.
void setup_record_buffer(RecordBuffer* rb);

// Called after each match has been handled (backward search keeps track of
// where each match's output ends).
using MatchObserver = void (*)(const MatchRecord* match, const RecordBuffer* rb, void* context);

// What a backward search asks of the forward search it runs: record
// numbers counted from the end of its `record_total` records, and word of
// every match handled.
struct BackwardDelivery {
  uint32_t record_total = 0;
  MatchObserver observer = nullptr;
  void* context = nullptr;
};

// Searches the file from its first record; stops after `match_limit`
// matches when it is nonzero.
void search_file(RecordBuffer* rb, uint32_t match_limit, const BackwardDelivery* backward = nullptr);

}  // namespace vornik
