// Helpers of the keyword tests: pattern sets built from literal pattern
// texts, a record buffer over a temporary file with a file buffer of a size
// the test chooses, a loop that collects every match the way the driver
// resumes, and a reference that derives record numbers from the text itself.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/compile_error.h"
#include "common/pattern_source.h"
#include "input/record_buffer.h"
#include "keyword/keyword_engine.h"
#include "keyword/keyword_internal.h"
#include "keyword/keyword_set.h"
#include "match/dispatch.h"
#include "platform/stream.h"

namespace vornik::test {

struct SetDeleter {
  void operator()(PatternSet* set) const { release_pattern_set(set); }
};
using SetPtr = std::unique_ptr<PatternSet, SetDeleter>;

// Sets the machine's table limit for a test's scope (0: no table, the edge
// walk; small: a few rows, then compact nodes).
struct TableLimit {
  size_t saved = keyword_table_limit;
  explicit TableLimit(size_t limit) { keyword_table_limit = limit; }
  ~TableLimit() { keyword_table_limit = saved; }
};

// A keyword pattern set of the given (pattern text, expression number)
// pairs; the engine type is chosen as the program chooses it. The builder's
// error goes to `error` when one is given.
inline SetPtr keyword_set(std::vector<std::pair<std::string, uint32_t>> patterns,
                          CompileError* error = nullptr) {
  const uint32_t count = static_cast<uint32_t>(patterns.size());
  ListPatternSource source(std::move(patterns));
  auto* set = new PatternSet;
  set->kind = kKindKeyword;
  CompileError ignored;
  set->keyword_set = build_keyword_set(source, count, error ? error : &ignored);
  choose_engine_type(set);
  return SetPtr(set);
}

// Patterns numbered 1, 2, ... in order.
inline SetPtr keywords(const std::vector<std::string>& texts) {
  std::vector<std::pair<std::string, uint32_t>> patterns;
  for (size_t i = 0; i < texts.size(); ++i) patterns.emplace_back(texts[i], static_cast<uint32_t>(i + 1));
  return keyword_set(std::move(patterns));
}

// What one match tells the driver, plus the record that was current after it.
struct Hit {
  uint32_t first_record = 0;
  int64_t index = 0;
  size_t length = 0;
  int32_t sequence = 0;
  uint32_t expression = 0;
  uint32_t current_record = 0;
  std::string text;
  bool operator==(const Hit& o) const {
    return first_record == o.first_record && index == o.index && length == o.length &&
           sequence == o.sequence && expression == o.expression &&
           current_record == o.current_record && text == o.text;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Hit& h) {
  std::string shown;
  for (char c : h.text) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
  return os << "{rec " << h.first_record << " idx " << h.index << " len " << h.length << " seq "
            << h.sequence << " expr " << h.expression << " cur " << h.current_record << " '"
            << shown << "'}";
}

// A scan file in a temporary file, read through a file buffer of `capacity`
// data bytes (allocated here, as the record buffer may grow it).
struct ScanFile {
  std::string path;
  FileBuffer fb;
  RecordBuffer rb;
  Stream* in = nullptr;

  explicit ScanFile(const std::string& content, size_t capacity = 7, size_t reserve = 4,
                    uint32_t fixed_length = 0) {
    char name[] = "/tmp/vornik-kw-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    path = name;
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
    close(fd);
    fb.data = static_cast<uint8_t*>(std::calloc(capacity + reserve + 1, 1));
    fb.capacity = capacity;
    fb.reserve = reserve;
    in = Stream::open(path, "rb");
    if (!in) std::abort();
    initialise(&rb, in, nullptr, &fb, 0, line_feed_finder());
    rb.fixed_length = fixed_length;
  }
  ~ScanFile() {
    if (in) in->close();
    std::free(fb.data);
    unlink(path.c_str());
  }
  ScanFile(const ScanFile&) = delete;
  ScanFile& operator=(const ScanFile&) = delete;
};

struct ScanOptions {
  uint32_t mode = kScanBuffer;
  bool longest = true;
  bool ignore_case = false;
  bool resume_at_match_end = false;  // -a; else the next record
};

// Every match of `set` over the record buffer, resuming like the driver. Each
// match is checked against the record buffer's state: the match index agrees
// with its positions and the current record holds the match's last byte.
inline std::vector<Hit> scan_all(RecordBuffer& rb, PatternSet* set, const ScanOptions& o) {
  std::vector<Hit> hits;
  if (!next_record(&rb)) return hits;
  rb.scan_pos = rb.rec_start;
  for (int guard = 0; guard < 100000; ++guard) {
    SearchRequest request;
    request.pattern_set = set;
    request.longest = o.longest;
    request.ignore_case = o.ignore_case;
    request.scan_mode = o.mode;
    MatchRecord m;
    if (!find_next_match(&rb, &request, &m)) {
      EXPECT_TRUE(rb.at_eof) << "a search that finds nothing ends at the end of input";
      break;
    }
    Hit h;
    h.first_record = m.first_record_number;
    h.index = m.match_index;
    h.length = m.match_length;
    h.sequence = m.sequence_number;
    h.expression = m.expression_number;
    h.current_record = rb.record_number;
    h.text.assign(reinterpret_cast<const char*>(rb.buf + m.match_start), m.match_length);
    EXPECT_EQ(m.match_index, static_cast<int64_t>(m.match_start - m.record_start));
    EXPECT_FALSE(rb.at_eof);
    const size_t last = m.match_start + m.match_length - 1;
    EXPECT_LE(rb.rec_start, last) << h;
    EXPECT_LT(last, rb.rec_end_with_term()) << h;
    EXPECT_LE(rb.scan_pos, rb.data_end);
    hits.push_back(h);
    if (o.resume_at_match_end) {
      rb.scan_pos = m.match_start + m.match_length;
    } else {
      if (!next_record(&rb)) break;
      rb.scan_pos = rb.rec_start;
    }
  }
  return hits;
}

// Runs one search in string scan over text[from..] (the whole text is the
// one record), and returns the match record and the record buffer after it.
struct StringScan {
  RecordBuffer rb;
  MatchRecord m;
  bool found = false;
};

inline StringScan string_search(PatternSet* set, const std::string& text, size_t from,
                                bool longest = true, bool ignore_case = false,
                                bool tags_wanted = false) {
  StringScan s;
  s.rb.buf = reinterpret_cast<uint8_t*>(const_cast<char*>(text.c_str()));
  s.rb.record_number = 1;
  s.rb.scan_pos = from;
  s.rb.rec_start = 0;
  s.rb.rec_end = text.size();
  s.rb.data_end = text.size();
  s.rb.loaded = true;
  s.rb.input_eof = true;
  SearchRequest request;
  request.pattern_set = set;
  request.longest = longest;
  request.ignore_case = ignore_case;
  request.tags_wanted = tags_wanted;
  request.scan_mode = kScanString;
  s.found = find_next_match(&s.rb, &request, &s.m) != nullptr;
  return s;
}

// The record number (1-based) and record start of a position in a text of
// line-feed terminated records.
inline std::pair<uint32_t, size_t> record_of(const std::string& text, size_t pos) {
  uint32_t number = 1;
  size_t start = 0;
  for (size_t i = 0; i < pos; ++i)
    if (text[i] == '\n') {
      ++number;
      start = i + 1;
    }
  return {number, start};
}

// Every match over the whole text taken as one string, resuming at each
// match end, with the record facts derived from the text.
inline std::vector<Hit> reference_hits(PatternSet* set, const std::string& text, bool longest,
                                       bool ignore_case) {
  std::vector<Hit> hits;
  size_t from = 0;
  while (from < text.size()) {
    StringScan s = string_search(set, text, from, longest, ignore_case);
    if (!s.found) break;
    Hit h;
    auto [number, start] = record_of(text, s.m.match_start);
    h.first_record = number;
    h.index = static_cast<int64_t>(s.m.match_start - start);
    h.length = s.m.match_length;
    h.sequence = s.m.sequence_number;
    h.expression = s.m.expression_number;
    h.current_record = record_of(text, s.m.match_start + s.m.match_length - 1).first;
    h.text = text.substr(s.m.match_start, s.m.match_length);
    hits.push_back(h);
    from = s.m.match_start + s.m.match_length;
  }
  return hits;
}

// The same, searching each record (with its terminator) on its own.
inline std::vector<Hit> reference_record_hits(PatternSet* set, const std::string& text,
                                              bool longest, bool ignore_case) {
  std::vector<Hit> hits;
  size_t start = 0;
  uint32_t number = 1;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    const std::string record = text.substr(start, end - start);
    size_t from = 0;
    while (from < record.size()) {
      StringScan s = string_search(set, record, from, longest, ignore_case);
      if (!s.found) break;
      Hit h;
      h.first_record = number;
      h.index = static_cast<int64_t>(s.m.match_start);
      h.length = s.m.match_length;
      h.sequence = s.m.sequence_number;
      h.expression = s.m.expression_number;
      h.current_record = number;
      h.text = record.substr(s.m.match_start, s.m.match_length);
      hits.push_back(h);
      from = s.m.match_start + s.m.match_length;
    }
    start = end;
    ++number;
  }
  return hits;
}

}  // namespace vornik::test
