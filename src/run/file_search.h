// The search of one scan file: its record buffer set up from the run
// settings, and the search loop that hands every match to its action and
// decides where the search resumes.
#pragma once

#include <cstdint>

#include "common/search_types.h"

namespace vornik {

struct RecordBuffer;
struct FileBuffer;
struct PatternSet;
struct Settings;
struct Counters;
class Stream;

// Everything the search of one file reads: the settings in force for it and
// the values of the run it needs. A file's search touches nothing else of
// the run, so searches with contexts of their own are independent.
struct FileSearchContext {
  const Settings* settings = nullptr;
  const PatternSet* search_set = nullptr;
  PatternSet* terminators = nullptr;
  FileBuffer* file_buffer = nullptr;
  Stream* output = nullptr;           // where the file's output goes
  Stream* replacement_log = nullptr;  // none: nothing is logged
  int32_t show_file_names = 0;        // the run's file-name flag
  Counters* counters = nullptr;       // the file's counters
};

// The context of the run's own search: the run settings and state in force.
FileSearchContext run_search_context();

// Initialises the file's record buffer on the context's file buffer, with
// its output and terminators and the settings in force.
void setup_record_buffer(RecordBuffer* rb, const FileSearchContext& context);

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
void search_file(RecordBuffer* rb, const FileSearchContext& context, uint32_t match_limit,
                 const BackwardDelivery* backward = nullptr);

// What follows a file's search when its records pass on to the output (-v,
// and the copy of a replacement run): everything still buffered, and
// anything not read yet, is written through.
void pass_on_the_rest(RecordBuffer* rb, const Settings& s);

// Closes the file's input (never a standard stream) and forgets it.
void close_scan_input(RecordBuffer* rb);

}  // namespace vornik
