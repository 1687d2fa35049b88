// The automaton fact that a set finds exactly the empty records, held
// against what the scanner finds with it: wherever the fact is claimed, the
// matches are the empty records and nothing else.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "match/scan_support.h"
#include "regex/regex_test_support.h"

namespace vornik {
namespace {

// The record numbers of the scanner's matches, resuming as the driver does
// without -a.
std::vector<uint32_t> matched_records(PatternSet* ps, const std::string& subject, size_t capacity) {
  test::SubjectFile file(subject, capacity, line_feed_finder());
  RecordBuffer& rb = file.rb;
  std::vector<uint32_t> out;
  if (!next_record(&rb)) return out;
  rb.scan_pos = rb.rec_start;
  for (int guard = 0; guard < 100000; ++guard) {
    SearchRequest q;
    q.pattern_set = ps;
    q.scan_mode = kScanBuffer;
    MatchRecord m;
    if (!find_next_match(&rb, &q, &m)) break;
    out.push_back(m.first_record_number);
    if (rb.at_eof) break;
    clear_pins(&rb);
    if (!next_record(&rb)) break;
    rb.scan_pos = rb.rec_start;
  }
  return out;
}

TEST(EmptyRecordFact, ClaimedOnlyWhereTheScannerFindsTheEmptyRecords) {
  struct Case {
    const char* expression;
    bool claimed;
  } cases[] = {
      {"^$", true},
      {"^", false},   // every record
      {"$", false},
      {"^a*$", false},  // records of a's too
      {"^$|a", false},
      {"^.*$", false},
      {"^$a", false},  // nothing can follow the end anchor on the same record
      {"^[a]?$", false},
      {"a^$", false},
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    auto set = test::compile_list({c.expression});
    ASSERT_TRUE(set) << c.expression;
    PatternSet ps = test::automaton_set(set.get());
    EXPECT_EQ(matches_empty_records_only(&ps), c.claimed) << c.expression;
    if (!c.claimed) continue;
    for (int round = 0; round < 50; ++round) {
      std::string subject;
      for (size_t i = 0, n = rng() % 80; i < n; ++i) subject += "\n\nab"[rng() % 4];
      std::vector<uint32_t> empty;
      uint32_t record = 0;
      size_t start = 0;
      for (size_t i = 0; i < subject.size(); ++i) {
        if (subject[i] != '\n') continue;
        ++record;
        if (i == start) empty.push_back(record);
        start = i + 1;
      }
      EXPECT_EQ(matched_records(&ps, subject, 8 + rng() % 40), empty) << c.expression << " on " << subject;
    }
  }
}

}  // namespace
}  // namespace vornik
