// The record buffer: one scan file's scanning state over the shared file
// buffer.
//
// Data is read in chunks into one buffer; records and matches are offsets
// into it (from `buf`), never copies. Records are delimited by terminators
// (found by the finder the caller hands in) or a fixed length. Every byte from
// `data_end` to the end of the allocation is zero, so an engine may read the
// byte at `data_end` (and up to the allocation end) and finds zeros there.
//
// Positions: data_start <= every present pinned position, rec_start,
// rec_end, scan_pos <= data_end. A refill (`fill`) keeps every byte at or after the
// lowest of scan_pos, rec_start and the pinned positions (the keep point) and
// shifts all positions with the data; when the buffer is full of kept data it
// grows, so a record or a match of any length is scanned whole. Engines must
// therefore hold no raw pointer into the buffer across `next_record`, `fill`
// or `ensure_data`: store positions in the record buffer (scan_pos, pinned)
// and reload them after the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/search_types.h"

namespace vornik {

class Stream;

// The one file buffer of the run; it may grow while a file is scanned and
// keeps the larger size for the files that follow.
struct FileBuffer {
  uint8_t* data = nullptr;
  size_t capacity = 0;  // data bytes a fill may bring in
  size_t reserve = 0;   // further zero bytes: room for replacement growth
  size_t dirty_end = 0;  // no byte at or after this offset is nonzero
};

struct RecordBuffer;

// How records end. The line feed and the CR LF pair are found here; any
// other terminator set is searched by the caller's `search`, since only the
// run knows the engines that search it. `set` is that set, for the caller.
struct TerminatorFinder {
  enum class Kind : uint8_t { kLineFeed, kCrLf, kSearch };
  // The first terminator at or after `from` in rb's buffered data, taken
  // longest; `from` is the start of a record.
  using Search = bool (*)(const TerminatorFinder& finder, const RecordBuffer& rb, size_t from,
                          size_t* start, size_t* length);
  Kind kind = Kind::kLineFeed;
  Search search = nullptr;
  PatternSet* set = nullptr;
};

// Indexes of the four pinned positions, named after the automaton's use.
enum : int { kPinMatchStart = 0, kPinRetryPos = 1, kPinMatchRecStart = 2, kPinMatchLast = 3 };

struct RecordBuffer {
  // File identity (from the directory search).
  std::string file_name;  // name part; "StdInp" for standard input
  std::string dir_path;   // directory with drive and trailing separator
  bool has_dir_path = false;
  uint32_t file_size = 0;
  uint16_t write_date = 0, write_time = 0;
  uint16_t create_date = 0, create_time = 0;
  uint16_t access_date = 0, access_time = 0;
  uint32_t attributes = 0;

  Stream* input = nullptr;
  Stream* output = nullptr;
  bool upper_case = false;
  uint32_t record_number = 0;

  uint8_t* buf = nullptr;  // base of the data; positions are offsets from it
  size_t scan_pos = 0;
  size_t data_end = 0;
  size_t rec_start = 0;
  size_t rec_end = 0;
  size_t term_len = 0;
  size_t pinned[4] = {kNoPos, kNoPos, kNoPos, kNoPos};
  size_t capacity = 0;
  size_t reserve = 0;
  bool loaded = false;
  bool at_eof = false;
  bool write_through = false;
  uint8_t crlf_mode = 0;
  TerminatorFinder terminators;
  uint32_t fixed_length = 0;
  RecordBuffer* next = nullptr;

  // A record longer than the buffer may be made current in pieces, each
  // ending where the data read so far ends, all with the record's number
  // (see `in_piece`), instead of growing the buffer to hold it whole. Set
  // for a search whose matches lie inside records and that reads no record
  // text, so that one endless record needs no more than the buffer.
  bool pieces = false;
  bool continued = false;  // the current record goes on from a piece

  FileBuffer* file_buffer = nullptr;  // the owner, for growth; none for strings
  bool input_eof = false;             // the input has delivered its last byte
  // Bytes before this offset are no longer data: written out (under
  // write-through), or left behind when an edit moved the front of the data
  // instead of all that follows it. Every position lies at or after it.
  size_t data_start = 0;
  uint64_t bytes_discarded = 0;       // data discarded by compaction (diagnostics)
  int last_written = -1;              // the last byte written through, -1 before any

  size_t rec_end_with_term() const { return rec_end + term_len; }
};

// Allocates the run's file buffer (capacity 261,120 bytes + 1,024 reserve:
// large reads, few calls; 61 bytes in the tiny-buffer test build). Returns
// false when it cannot.
bool allocate_file_buffer(FileBuffer* fb);

// Resets the record buffer onto the file buffer for a new scan file.
void initialise(RecordBuffer* rb, Stream* input, Stream* output, FileBuffer* fb,
                uint8_t crlf_mode, TerminatorFinder terminators);

// Makes the next record current; false at the end (at_eof then set).
bool next_record(RecordBuffer* rb);
// Makes the record that holds scan_pos current, moving forward only: the
// same as calling next_record while scan_pos lies at or past the current
// record's end (terminator included), but with line-feed records the
// records in between are counted in one pass. False when the input ends
// first. May read: reload positions.
bool advance_to_scan_pos(RecordBuffer* rb);
// True when the current record is a piece of a longer record (`pieces`):
// it has no terminator and its data goes on after rec_end.
bool in_piece(const RecordBuffer* rb);
// Makes the record after the current one current, passing the rest of the
// current record when it is a piece; false at the end.
bool next_whole_record(RecordBuffer* rb);
// From the current record to the end of the input: makes every record
// current in turn as next_record would, and returns how many of them are
// empty (the record start is its end). With line-feed records the data
// read is counted in one pass instead.
uint32_t count_empty_records(RecordBuffer* rb);
// The same under write-through: each empty record is deleted (as
// delete_bytes would delete it and its terminator), and the data between
// them is written out in one piece each time; returns how many there were.
uint32_t delete_empty_records(RecordBuffer* rb);
// Re-delimits the record that starts at rec_start (rec_end = rec_start,
// term_len = 0 beforehand) without counting a new record.
void delimit_again(RecordBuffer* rb);

// Reads more data; returns the number of bytes read (0 at end of input).
size_t fill(RecordBuffer* rb);
// Makes at least n bytes from scan_pos available unless the input ends first
// (may compact and grow: reload positions afterwards). Returns true when
// data_end - scan_pos >= n afterwards.
bool ensure_data(RecordBuffer* rb, size_t n);

void compact(RecordBuffer* rb);
size_t flush_consumed(RecordBuffer* rb);
// The first terminator in the buffered data from rec_end + term_len.
bool find_terminator(RecordBuffer* rb, size_t* start, size_t* length);
// The first terminator at or after `from` in the buffered data (the end of
// a line that starts there); the record buffer is left as it is.
bool find_terminator_from(const RecordBuffer* rb, size_t from, size_t* start, size_t* length);
void delete_bytes(RecordBuffer* rb, size_t p, size_t n);
// Replaces n bytes at p by t[0..m); returns the (possibly moved) position.
size_t replace_bytes(RecordBuffer* rb, size_t p, size_t n, const uint8_t* t, size_t m);
// Forgets the pinned positions of a finished search.
void clear_pins(RecordBuffer* rb);

// The file buffer grows (by doubling) only within its budget: the capacity
// for at least `needed` data bytes that an allocation of capacity, reserve
// and one zero byte within `budget` allows, or 0 when none does (the run then
// ends with "No More Memory For Allocation").
size_t grown_capacity(size_t capacity, size_t needed, size_t reserve, size_t budget);
// The file buffer's budget in bytes: memory_budget() (a quarter of the
// memory the process may have, at most 4 GiB), or what a test set; 0
// restores the default.
void set_file_buffer_budget(size_t bytes);
size_t file_buffer_budget();

// The finders of the two built-in terminators.
TerminatorFinder line_feed_finder();
TerminatorFinder crlf_finder();

}  // namespace vornik
