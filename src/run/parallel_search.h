// Searching scan files side by side with output byte for byte that of a
// sequential run.
//
// The walk over the scan files stays on the calling thread and in order;
// each file it yields is a job carrying the settings in force for it; a file
// a directory search found comes unopened where its opening decides nothing
// that stands before its output, and whichever thread searches it opens it,
// reporting in its place what the walk would have. Worker
// threads search jobs, each with its own file buffer, its own copy of the
// pattern sets and its own output in memory; the calling thread writes the
// jobs out in file order: the file at the head of the order streams, the
// others buffer up to a bound in all and then wait. What the walk itself
// writes (messages, pages) waits for the files before it, and a file whose
// search needs the run itself (backward search, a dependent file, standard
// input, the first search with case ignored) is searched on the calling
// thread once everything before it is written.
#pragma once

#include <cstdint>

namespace vornik {

struct RecordBuffer;
struct Settings;

// -J takes at most this many threads; -J0 and no -J take one per processor,
// at most kDefaultMaxThreads.
constexpr uint32_t kMaxThreads = 64;
constexpr uint32_t kDefaultMaxThreads = 16;

// The number of search threads of the run (1: the sequential program).
unsigned search_threads(const Settings& s);

// The run's two steps for one scan file: the walk's part (the refusal of a
// file that is the run's output, -o and -Z names; false: nothing more to
// do) and the whole search of the file on the calling thread with the run's
// settings and output.
struct ScanFileSteps {
  bool (*announce)(RecordBuffer* rb);
  void (*search_here)(RecordBuffer* rb);
};

// Walks the scan files from where the walk stands and searches them with up
// to `threads` threads, writing what a sequential walk writes, in its order.
void search_scan_files_in_parallel(unsigned threads, const ScanFileSteps& steps);

}  // namespace vornik
