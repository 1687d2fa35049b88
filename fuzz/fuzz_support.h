// What every fuzz target shares: a process set up so that the library's
// output goes nowhere and a run that ends with a status unwinds back into the
// target instead of exiting; a private scratch directory, named by absolute
// paths; the run-wide records reset between inputs; and a search driver
// that takes a pattern set through every scan mode over a piece of data, the
// way the program resumes after each match.
//
// An input that makes the library end its run is an ordinary outcome here
// (RunEnded is caught by the target). A crash, a sanitizer report, a hang or
// runaway memory is what the fuzzer reports.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/search_types.h"
#include "input/record_buffer.h"
#include "match/dispatch.h"
#include "patterns/expansion.h"
#include "patterns/pattern_input.h"
#include "platform/stream.h"
#include "regex/syntax_graph.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "run/terminator_sets.h"

namespace vornik::fuzz {

// Thrown by the end-of-run hook; its status is the one the program would
// have exited with.
struct RunEnded {
  int status;
};

[[noreturn]] inline void throw_run_ended(int status) { throw RunEnded{status}; }

// The scratch directory (absolute, with a trailing "/"), made once per
// process. The process's working directory is never changed for good:
// libFuzzer opens the seed files by the names it was given, after the
// first input has run, and those may be relative.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    char name[] = "/tmp/vornik-fuzz-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    return std::string(name) + "/";
  }();
  return dir;
}

// For the length of one input, the scratch directory is the working
// directory, so that the relative names the data holds (list-file entries,
// dependent files, includes) resolve, and are written, inside it; the
// working directory the process had is restored before the fuzzer reads its
// next input.
class InScratchDir {
 public:
  InScratchDir() : saved_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (saved_ < 0 || chdir(scratch_dir().c_str()) != 0) std::abort();
  }
  ~InScratchDir() {
    if (fchdir(saved_) != 0) std::abort();
    close(saved_);
  }
  InScratchDir(const InScratchDir&) = delete;
  InScratchDir& operator=(const InScratchDir&) = delete;

 private:
  int saved_;
};

// Once per process: standard output to /dev/null (the library writes every
// message there), standard input empty, the end-of-run hook, the scratch
// directory.
inline void init_process() {
  static const bool done = [] {
    int null_out = open("/dev/null", O_WRONLY);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_out < 0 || null_in < 0) std::abort();
    dup2(null_out, 1);
    dup2(null_in, 0);
    close(null_out);
    close(null_in);
    end_run_hook = throw_run_ended;
    // Expressions whose automaton grows without bound end through the
    // construction budget; a small one makes them end in a fuzzer's time.
    set_construction_budget(size_t{64} << 20);
    scratch_dir();
    return true;
  }();
  (void)done;
}

// Writes `size` bytes to the named file of the scratch directory and returns
// its full name.
inline std::string write_scratch_file(const std::string& name, const void* data, size_t size) {
  std::string path = scratch_dir() + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) std::abort();
    p += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

// The lowest free descriptor: a run that ends while it holds a stream open
// leaves that descriptor behind (the program would exit at that point), so a
// target closes every descriptor from this mark up after each input.
inline int descriptor_mark() {
  int fd = dup(0);
  if (fd < 0) std::abort();
  close(fd);
  return fd;
}

inline void close_descriptors_from(int mark) {
  for (int fd = mark; fd < mark + 64; ++fd)
    if (fcntl(fd, F_GETFD) != -1) close(fd);
}

// The run-wide records as a fresh run finds them.
inline void reset_run_state() {
  pattern_input = PatternInput();
  clear_user_named_expressions();
  use_file_mask_names(nullptr);
  run_settings = Settings();
  run_state.current_output = Stream::std_out();
  run_state.show_file_names = 0;
  run_state.open_failure = 0;
  run_state.write_failure = 0;
  run_state.current_file_name.clear();
  run_state.replacement_mask = "{_filename_}.rpl";
  run_state.terminators = line_feed_terminators();
  run_state.search_set = nullptr;
  reset_options();
}

// Releases a pattern set unless it is one of the two built-in terminator sets.
inline void release_unless_builtin(PatternSet* set) {
  if (set && set != line_feed_terminators() && set != crlf_terminators()) release_pattern_set(set);
}

// A file buffer of `capacity` data bytes, zero-filled behind; the record
// buffer may grow it.
struct SmallFileBuffer {
  FileBuffer fb;
  explicit SmallFileBuffer(size_t capacity, size_t reserve = 16) {
    fb.data = static_cast<uint8_t*>(std::calloc(capacity + reserve + 1, 1));
    if (!fb.data) std::abort();
    fb.capacity = capacity;
    fb.reserve = reserve;
  }
  ~SmallFileBuffer() { std::free(fb.data); }
  SmallFileBuffer(const SmallFileBuffer&) = delete;
  SmallFileBuffer& operator=(const SmallFileBuffer&) = delete;
};

// Checks the invariants every search leaves behind; a violation is a bug the
// fuzzer must see.
inline void check_match(const RecordBuffer& rb, const MatchRecord& m) {
  if (m.match_start > rb.data_end || m.match_length > rb.data_end - m.match_start) std::abort();
  if (m.record_start > m.match_start) std::abort();
  if (rb.scan_pos > rb.data_end || rb.rec_start > rb.rec_end || rb.rec_end > rb.data_end) std::abort();
  for (uint32_t level = 1; level <= 7 && m.tags_captured; ++level)
    for (uint32_t count = 1; count <= 31; ++count) {
      int64_t offset = 0;
      size_t length = 0;
      if (get_tag(&m, level, count, &offset, &length)) {
        // A tag lies inside the buffered data.
        int64_t at = static_cast<int64_t>(m.record_start) + offset;
        if (at < 0 || static_cast<size_t>(at) + length > rb.data_end) std::abort();
      }
    }
}

// Every match of `set` over the scan file at `path`, resuming at the match
// end (all_matches) or at the next record exactly as the driver does; the
// searches are bounded so that a search loop that stops advancing shows up
// as an abort, not as a hang.
inline void scan_file(PatternSet* set, const std::string& path, uint32_t scan_mode, bool longest,
                      bool ignore_case, bool all_matches, size_t capacity, uint32_t fixed_length,
                      PatternSet* terminators) {
  Stream* in = Stream::open(path, "rb");
  if (!in) std::abort();
  SmallFileBuffer buffer(capacity);
  RecordBuffer rb;
  initialise(&rb, in, nullptr, &buffer.fb, 0, terminator_finder(terminators));
  rb.fixed_length = fixed_length;
  if (next_record(&rb)) {
    rb.scan_pos = rb.rec_start;
    for (int searches = 0;; ++searches) {
      if (searches > 100000) std::abort();
      SearchRequest request;
      request.pattern_set = set;
      request.longest = longest;
      request.ignore_case = ignore_case;
      request.scan_mode = scan_mode;
      request.tags_wanted = 1;
      MatchRecord m;
      if (!find_next_match(&rb, &request, &m)) break;
      check_match(rb, m);
      const size_t match_end = m.match_start + m.match_length;
      if (all_matches && match_end < rb.rec_end) {
        clear_pins(&rb);
        rb.scan_pos = match_end;
        if (m.first_record_number != rb.record_number) {
          rb.rec_start = rb.rec_end = m.record_start;
          rb.term_len = 0;
          rb.record_number = m.first_record_number;
          delimit_again(&rb);
          bool ended = false;
          while (rb.scan_pos > rb.rec_end)
            if (!next_record(&rb)) {
              ended = true;
              break;
            }
          if (ended) break;
        }
      } else {
        if (rb.at_eof) break;
        clear_pins(&rb);
        if (!next_record(&rb)) break;
        rb.scan_pos = rb.rec_start;
      }
    }
  }
  in->close();
  // The buffer may have grown and moved: the record buffer holds the last.
  buffer.fb.data = rb.buf;
}

// The set over the data as one string (up to its first NUL) and through
// every scan mode of the record buffer, with flags taken from `flags`.
inline void scan_everywhere(PatternSet* set, const std::string& data, uint8_t flags) {
  if (!set) return;
  const bool longest = flags & 1;
  const bool ignore_case = (flags >> 1) & 1;
  std::string text = data;
  text.push_back('\0');
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.c_str());
  // From the record start and from inside the record (anchors differ).
  match_string(set, longest, 0, 1, s, s, ignore_case);
  if (text.size() > 2) match_string(set, longest, 0, 1, s + 1, s, ignore_case);
  std::string path = write_scratch_file("scan.dat", data.data(), data.size());
  const size_t capacity = 8 + (flags >> 2 & 7) * 8;
  scan_file(set, path, kScanRecord, longest, ignore_case, false, capacity, 0, line_feed_terminators());
  scan_file(set, path, kScanRecord, !longest, ignore_case, true, capacity, 0, line_feed_terminators());
  scan_file(set, path, kScanBuffer, longest, ignore_case, false, capacity, 0, line_feed_terminators());
  scan_file(set, path, kScanBuffer, !longest, ignore_case, true, capacity, 0, line_feed_terminators());
}

}  // namespace vornik::fuzz
