// Counting over records longer than the buffer: the record buffer meets
// such a record in pieces instead of growing, and the keyword searches must
// find, across the piece edges, exactly what they find in the whole record.
// Also the one-pass count of empty records against a count of the text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keyword/keyword_test_support.h"

namespace vornik {
namespace {

// What a count sees of a match, with the record that was current after it.
// The match index is left out: within a piece it counts from the piece.
struct Counted {
  uint32_t first_record, current_record;
  uint32_t expression;
  std::string text;
  bool operator==(const Counted& o) const {
    return first_record == o.first_record && current_record == o.current_record &&
           expression == o.expression && text == o.text;
  }
};

std::ostream& operator<<(std::ostream& os, const Counted& c) {
  return os << "{rec " << c.first_record << "-" << c.current_record << " expr " << c.expression << " '"
            << c.text << "'}";
}

struct CountRun {
  std::vector<Counted> matches;
  uint32_t records = 0;    // records scanned, as the count block reports them
  size_t capacity = 0;     // the buffer's capacity afterwards
};

// The driver's loop for a count: every match, resuming at the match end
// (-a) or after the record, the record read in pieces when `pieces`.
CountRun count_matches(PatternSet* set, const std::string& content, size_t capacity, bool pieces, bool all,
                       bool crlf = false, bool ignore_case = false) {
  test::ScanFile file(content, capacity, 4);
  RecordBuffer& rb = file.rb;
  if (crlf) rb.terminators = crlf_finder();
  rb.pieces = pieces;
  CountRun run;
  if (next_record(&rb)) {
    rb.scan_pos = rb.rec_start;
    for (int guard = 0; guard < 1000000; ++guard) {
      SearchRequest request;
      request.pattern_set = set;
      request.ignore_case = ignore_case;
      request.scan_mode = kScanBuffer;
      MatchRecord m;
      if (!find_next_match(&rb, &request, &m)) break;
      run.matches.push_back({m.first_record_number, rb.record_number, m.expression_number,
                             std::string(reinterpret_cast<const char*>(rb.buf + m.match_start), m.match_length)});
      const size_t end = m.match_start + m.match_length;
      if (all && end < rb.rec_end) {
        clear_pins(&rb);
        rb.scan_pos = end;
        continue;
      }
      if (rb.at_eof) break;
      clear_pins(&rb);
      if (!(all ? next_record(&rb) : next_whole_record(&rb))) break;
      rb.scan_pos = rb.rec_start;
    }
  }
  run.records = rb.record_number;
  run.capacity = rb.capacity;
  return run;
}

TEST(RecordPieces, AKeywordAtEveryOffsetAroundThePieceEdges) {
  // A buffer of 16 bytes is met in pieces of 8: keywords of 1 to 9 bytes
  // (longer than a piece, too) begin at every offset of the first 40 bytes
  // of a record of 60, followed by a short record and a second copy.
  const std::string letters = "Sherlock!";
  for (size_t length = 1; length <= letters.size(); ++length) {
    const std::string keyword = letters.substr(0, length);
    auto set = test::keywords({keyword});
    for (size_t at = 0; at < 40; ++at) {
      std::string content = std::string(at, '.') + keyword + std::string(60 - at, '.') + "\n" + keyword + "\n";
      for (bool all : {false, true}) {
        const CountRun whole = count_matches(set.get(), content, 16, false, all);
        const CountRun pieces = count_matches(set.get(), content, 16, true, all);
        ASSERT_EQ(whole.matches.size(), 2u) << keyword << " at " << at;
        EXPECT_EQ(pieces.matches, whole.matches) << keyword << " at " << at << " all " << all;
        EXPECT_EQ(pieces.records, 2u);
        EXPECT_EQ(pieces.capacity, 16u) << keyword << " at " << at;
      }
    }
  }
}

TEST(RecordPieces, OverlappingOccurrencesAreCountedAsInTheWholeRecord) {
  // With -a the search resumes at each match end, so "aa" in a run of a's
  // counts every second position: a piece edge must not shift the count.
  struct Case {
    std::vector<std::string> keywords;
    std::string unit;
    size_t repeat;
  } cases[] = {
      {{"aa"}, "a", 1001},
      {{"aaa"}, "a", 500},
      {{"abab"}, "ab", 333},
      {{"ab", "ba"}, "ab", 301},
      {{"aba", "bab", "abab"}, "ab", 257},
      {{"x", "xy", "xyz"}, "xyzy", 129},
      // Keywords longer than a piece of the smaller buffers.
      {{"abcdefghijklmnopqrstu", "zz", "u"}, "abcdefghijklmnopqrstuzz", 40},
      {{"abcdefghijklmnopqrstu", "bcd"}, "abcdefghijklmnopqrstabcdefghijklmnopqrstu", 20},
  };
  for (const Case& c : cases) {
    auto set = test::keywords(c.keywords);
    std::string content;
    for (size_t i = 0; i < c.repeat; ++i) content += c.unit;
    content += "\n" + content + "\n";
    for (size_t capacity : {9, 16, 31, 64}) {
      for (bool all : {false, true}) {
        const CountRun whole = count_matches(set.get(), content, capacity, false, all);
        const CountRun pieces = count_matches(set.get(), content, capacity, true, all);
        EXPECT_EQ(pieces.matches, whole.matches) << c.keywords[0] << " capacity " << capacity << " all " << all;
        EXPECT_EQ(pieces.records, whole.records);
        EXPECT_GT(whole.matches.size(), all ? 30u : 1u);
      }
    }
  }
}

TEST(RecordPieces, RandomKeywordSetsFindInPiecesWhatTheyFindInWholeRecords) {
  // Near-miss text of two letters with rare line ends, keywords up to
  // longer than a piece, case ignored at times, small buffers.
  std::mt19937 rng(3);
  int found = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> keywords(1 + rng() % 4);
    for (std::string& k : keywords)
      for (size_t i = 0, n = 1 + rng() % (rng() % 4 == 0 ? 24 : 5); i < n; ++i) k += "abAB"[rng() % (rng() % 3 ? 2 : 4)];
    std::string content;
    for (size_t i = 0, n = rng() % 600; i < n; ++i) content += rng() % 97 == 0 ? '\n' : "ab"[rng() % 2];
    auto set = test::keywords(keywords);
    const size_t capacity = 8 + rng() % 40;
    const bool all = rng() % 2, fold = rng() % 3 == 0;
    // The driver meets records in pieces only where the set allows it.
    const uint8_t line_feed = '\n';
    if (!searchable_in_pieces(set.get(), &line_feed, 1, capacity / 4)) continue;
    const CountRun whole = count_matches(set.get(), content, capacity, false, all, false, fold);
    const CountRun pieces = count_matches(set.get(), content, capacity, true, all, false, fold);
    std::string label;
    for (const std::string& k : keywords) label += " '" + k + "'";
    ASSERT_EQ(pieces.matches, whole.matches) << label << " capacity " << capacity << " all " << all << " fold "
                                             << fold << " on " << content;
    ASSERT_EQ(pieces.records, whole.records);
    found += !whole.matches.empty();
  }
  EXPECT_GT(found, 150);
}

TEST(RecordPieces, OnlySetsWhoseMatchesStayInsideARecord) {
  const uint8_t pair[] = {'\r', '\n'};
  struct Case {
    std::vector<std::string> keywords;
    size_t longest;
    bool allowed;
  } cases[] = {
      {{"abc"}, 3, true},
      {{"abc"}, 2, false},  // longer than a piece allows
      {{"a\rb"}, 8, false},
      {{"a\n"}, 8, false},
      {{"abc", "de"}, 3, true},
      {{"abc", "defg"}, 3, false},
      {{"abc", "d\ne"}, 8, false},
      {{"\r", "x"}, 8, false},
  };
  for (const Case& c : cases) {
    auto set = test::keywords(c.keywords);
    ASSERT_NE(set->keyword_set, nullptr);
    EXPECT_EQ(searchable_in_pieces(set.get(), pair, 2, c.longest), c.allowed) << c.keywords[0];
  }
  const uint8_t line_feed = '\n';
  EXPECT_TRUE(searchable_in_pieces(test::keywords({"a\rb"}).get(), &line_feed, 1, 8));
}

TEST(RecordPieces, ACarriageReturnAtAPieceEdgeStillEndsTheRecord) {
  // Records end in CR LF; a record of n bytes puts the pair at every place
  // around the edges of pieces and reads. The set of keywords is inside an
  // occurrence at every edge, so it keeps the piece before, and the piece
  // after it ends where the data read ends.
  for (const auto& keywords : {std::vector<std::string>{"b"}, std::vector<std::string>{"aab", "b"}}) {
    auto set = test::keywords(keywords);
    for (size_t n = 20; n < 70; ++n) {
      const std::string content = std::string(n, 'a') + "\r\nb\r\n" + std::string(n, 'b') + "\r\n\r\nab";
      for (bool all : {false, true}) {
        const CountRun whole = count_matches(set.get(), content, 16, false, all, true);
        const CountRun pieces = count_matches(set.get(), content, 16, true, all, true);
        EXPECT_EQ(pieces.matches, whole.matches) << n << " all " << all;
        EXPECT_EQ(pieces.records, 5u) << n;
        EXPECT_EQ(pieces.records, whole.records) << n;
        EXPECT_EQ(pieces.capacity, 16u) << n;
      }
    }
  }
}

TEST(RecordPieces, CountingOneLongRecordNeedsNoMoreThanTheBuffer) {
  // 200,000 bytes without a line end: the whole record would need the
  // buffer grown past them; in pieces it keeps its 64 bytes, for one
  // keyword and for a set searched together (with case ignored, whose
  // matches begun in one piece keep it while the next is read).
  std::string content;
  std::mt19937 rng(7);
  while (content.size() < 200000) content += rng() % 50 == 0 ? "Sherlock " : "a watson holmes ";
  struct Case {
    std::vector<std::string> keywords;
    bool ignore_case;
  } cases[] = {{{"Sherlock"}, false}, {{"o"}, false}, {{"Sherlock", "Holmes", "watson"}, true}};
  for (const Case& c : cases) {
    auto set = test::keywords(c.keywords);
    for (bool all : {false, true}) {
      const CountRun whole = count_matches(set.get(), content, 64, false, all, false, c.ignore_case);
      const CountRun pieces = count_matches(set.get(), content, 64, true, all, false, c.ignore_case);
      EXPECT_GT(whole.capacity, content.size()) << "the whole record is held";
      EXPECT_EQ(pieces.capacity, 64u) << c.keywords[0] << " all " << all;
      EXPECT_EQ(pieces.matches, whole.matches) << c.keywords[0] << " all " << all;
      EXPECT_EQ(pieces.records, 1u);
      EXPECT_EQ(pieces.matches.size(), all ? whole.matches.size() : 1u);
    }
  }
}

TEST(EmptyRecords, CountedInOnePassAsTheRecordsAreDelimited) {
  // Empty records counted from the text, over buffers that end reads
  // inside runs of line feeds and lines.
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string content;
    const size_t n = rng() % 400;
    for (size_t i = 0; i < n; ++i) content += "\n\na"[rng() % 3];
    if (rng() % 2) content = "\n" + content;
    uint32_t lines = 0, empty = 0;
    size_t start = 0;
    for (size_t i = 0; i < content.size(); ++i) {
      if (content[i] != '\n') continue;
      ++lines;
      empty += i == start;
      start = i + 1;
    }
    if (start < content.size()) ++lines;
    const size_t capacity = 4 + rng() % 60;
    test::ScanFile file(content, capacity, 4);
    uint32_t counted = 0;
    if (next_record(&file.rb)) {
      file.rb.scan_pos = file.rb.rec_start;
      counted = count_empty_records(&file.rb);
    }
    EXPECT_EQ(counted, empty) << "capacity " << capacity;
    EXPECT_EQ(file.rb.record_number, lines) << "capacity " << capacity;
    EXPECT_TRUE(file.rb.at_eof);
  }
}

}  // namespace
}  // namespace vornik
