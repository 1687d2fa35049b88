// The records every search shares: pattern set, search request, match record
// and tag table.
//
// A pattern set names its engine by type (1 automaton, 2 keyword machine,
// 3 short single keyword, 4 long single keyword). Positions in a match record
// are offsets from the base of the record buffer's data (RecordBuffer::buf),
// so they survive the buffer growing and moving; they are moved by the shift
// rule like every other position. The tag code of tag level.count is
// level * 32 + count; levels 1..7 and counts 1..31 are tracked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vornik {

struct ExpressionSet;
struct KeywordSet;

constexpr size_t kNoPos = static_cast<size_t>(-1);

enum : uint8_t { kKindKeyword = 1, kKindRegex = 2 };
enum : uint32_t {
  kEngineAutomaton = 1,
  kEngineMultiKeyword = 2,
  kEngineShortKeyword = 3,
  kEngineLongKeyword = 4,
};
enum : uint32_t { kScanString = 1, kScanRecord = 2, kScanBuffer = 3 };

struct TagEntry {
  uint8_t code = 0;           // level * 32 + count, in 8 bits
  uint32_t start_offset = 0;  // from the first byte of the match
  uint32_t length = 0;
};

struct TagTable {
  uint32_t tag_count = 0;
  uint32_t level_masks[8] = {};  // mask L-1 has bit c-1 set for tag L.c
  std::vector<TagEntry> entries;
};

struct PatternSet {
  uint8_t kind = 0;  // kKindKeyword or kKindRegex
  ExpressionSet* expression_set = nullptr;  // kind 2
  KeywordSet* keyword_set = nullptr;        // kind 1
  uint32_t engine_type = 0;
};

struct SearchRequest {
  PatternSet* pattern_set = nullptr;
  uint32_t longest = 1;
  uint32_t ignore_case = 0;
  int32_t expression_filter = 0;
  int32_t at_record_start = 0;
  int32_t at_record_end = 0;
  int32_t matched_class_index = 0;
  uint32_t tags_wanted = 0;
  uint32_t look_ahead_passed = 0;
  uint32_t scan_mode = kScanBuffer;
  // Set by the caller: the search resumes right after a match of the
  // current record (after an empty replacement that may be its start), so
  // no start anchor matches where it begins. A later record starts anew.
  uint32_t resumes_after_match = 0;
  TagTable* tag_tables = nullptr;  // set by the search to the set's array
};

struct MatchRecord {
  size_t record_start = 0;  // first byte of the record in which the match begins
  size_t match_start = 0;
  int64_t match_index = 0;  // match_start - record_start
  uint32_t first_record_number = 0;
  uint32_t expression_number = 0;
  int32_t sequence_number = 0;  // 1-based position in the set; nonzero = match
  size_t match_length = 0;
  uint32_t tags_captured = 0;
  TagTable* tag_table = nullptr;
};

}  // namespace vornik
