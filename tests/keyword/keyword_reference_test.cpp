// The keyword machine against a brute-force search over every keyword: in
// longest mode the occurrence with the leftmost start and, among those, the
// longest; in shortest mode the one that ends first and, among those, the
// leftmost; a keyword equal to an earlier one (after folding, with ignore
// case) never matches on its own, an empty one never at all. Random sets and
// texts over small alphabets, so that keywords overlap, share prefixes and
// end on each other's failure chains; every scan mode, both searches (the
// dense table and the walk along the edges), file buffers of a few bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/ascii_case.h"
#include "keyword/keyword_internal.h"
#include "keyword_test_support.h"

namespace vornik {
namespace {

using test::Hit;
using test::ScanFile;
using test::ScanOptions;
using test::scan_all;
using Hits = std::vector<Hit>;

using test::TableLimit;

// A keyword that is able to match, with the numbers a hit on it must carry. The sequence is the
// 1-based position in the whole set, dropped keywords included: from {"", "ab", "ab", "b"} the
// kept ones have sequences 2 and 4, expressions 101 and 103.
struct RefKeyword {
  std::string bytes;  // folded when ignoring case
  uint32_t sequence;
  uint32_t expression;
};

std::string fold(std::string s) {
  for (char& c : s) c = static_cast<char>(ascii_lower(static_cast<uint8_t>(c)));
  return s;
}

// The keywords that can match, in set order; expression number of
// keyword i (0-based) is 100 + i.
std::vector<RefKeyword> matching_keywords(const std::vector<std::string>& decoded, bool icase) {
  std::vector<RefKeyword> out;
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (decoded[i].empty()) continue;
    const std::string bytes = icase ? fold(decoded[i]) : decoded[i];
    bool earlier = false;
    // Comparing with the kept keywords is enough, since a dropped duplicate equals one of them.
    for (const RefKeyword& k : out) earlier = earlier || k.bytes == bytes;
    if (!earlier)
      out.push_back({bytes, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(100 + i)});
  }
  return out;
}

// The pointer leads into the caller's keyword vector, which must outlive the occurrence and not be
// resized.
struct Occurrence {
  size_t start = 0;
  const RefKeyword* keyword = nullptr;
};

// Folds only the text, so with icase the keyword must already be folded. `to` is exclusive: a
// keyword that would run past it does not occur, which keeps record-mode matches inside their
// record.
bool occurs(const std::string& text, size_t at, size_t to, const RefKeyword& k, bool icase) {
  if (at + k.bytes.size() > to) return false;
  for (size_t i = 0; i < k.bytes.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[at + i]);
    if ((icase ? ascii_lower(c) : c) != static_cast<uint8_t>(k.bytes[i])) return false;
  }
  return true;
}

// The match in text[from, to).
bool reference_find(const std::string& text, size_t from, size_t to,
                    const std::vector<RefKeyword>& keywords, bool longest, bool icase,
                    Occurrence* found) {
  if (longest) {
    for (size_t s = from; s < to; ++s) {
      const RefKeyword* best = nullptr;
      // No tie is possible here: two keywords of one length at the same start would be equal, and
      // duplicates are gone.
      for (const RefKeyword& k : keywords)
        if (occurs(text, s, to, k, icase) && (!best || k.bytes.size() > best->bytes.size()))
          best = &k;
      if (best) {
        *found = {s, best};
        return true;
      }
    }
    return false;
  }
  // `e` is the index of the last byte of a candidate, so the first `e` with a hit gives the
  // earliest end.
  for (size_t e = from; e < to; ++e) {
    const RefKeyword* best = nullptr;
    for (const RefKeyword& k : keywords) {
      const size_t m = k.bytes.size();
      // The length test must come first, or the start could fall before `from` or wrap below zero.
      // With from 2 and e 3 only two bytes are available, so a keyword of three is skipped.
      if (m > e + 1 - from || !occurs(text, e + 1 - m, to, k, icase)) continue;
      // With the end fixed, the longest keyword is the one that starts leftmost.
      if (!best || m > best->bytes.size()) best = &k;
    }
    if (best) {
      *found = {e + 1 - best->bytes.size(), best};
      return true;
    }
  }
  return false;
}

// The two record numbers differ when a keyword spans a line feed: for "a\nb" the first record is
// that of 'a' and the current one that of 'b', one higher. The index counts from the start of the
// first record.
Hit reference_hit(const std::string& text, const Occurrence& o) {
  Hit h;
  const size_t m = o.keyword->bytes.size();
  auto [number, start] = test::record_of(text, o.start);
  h.first_record = number;
  h.index = static_cast<int64_t>(o.start - start);
  h.length = m;
  h.sequence = static_cast<int32_t>(o.keyword->sequence);
  h.expression = o.keyword->expression;
  h.current_record = test::record_of(text, o.start + m - 1).first;
  h.text = text.substr(o.start, m);
  return h;
}

// Returns the offset just past the line feed, or the end of the text for an unterminated last
// record: in "ab\nc", 0 gives 3 and 3 gives 4.
size_t record_end(const std::string& text, size_t from) {
  const size_t nl = text.find('\n', from);
  return nl == std::string::npos ? text.size() : nl + 1;
}

// Every match the driver would see in buffer (or record) operation.
Hits reference_scan(const std::string& text, const std::vector<RefKeyword>& keywords,
                    const ScanOptions& o) {
  Hits hits;
  size_t from = 0;
  Occurrence found;
  if (o.mode == kScanBuffer) {
    while (from < text.size() &&
           reference_find(text, from, text.size(), keywords, o.longest, o.ignore_case, &found)) {
      hits.push_back(reference_hit(text, found));
      const size_t last = found.start + found.keyword->bytes.size() - 1;
      // Starts looking at the last matched byte, not after it: if that byte is the line feed
      // itself, the next record must not be skipped.
      from = o.resume_at_match_end ? last + 1 : record_end(text, last);
    }
    return hits;
  }
  // Each record is searched on its own, so a keyword reaching into the next one is no match.
  // Without resuming, a record yields one hit at most.
  for (size_t start = 0; start < text.size(); start = record_end(text, start)) {
    const size_t end = record_end(text, start);
    from = start;
    while (from < end &&
           reference_find(text, from, end, keywords, o.longest, o.ignore_case, &found)) {
      hits.push_back(reference_hit(text, found));
      if (!o.resume_at_match_end) break;
      from = found.start + found.keyword->bytes.size();
    }
  }
  return hits;
}

// Only the line feed is escaped, so the alphabets must hold no parenthesis or backslash, which the
// pattern parser would interpret.
std::string pattern_of(const std::string& decoded) {
  if (decoded.empty()) return "()";
  std::string out;
  for (char c : decoded) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

std::string shown(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// Empty and duplicate keywords stay in the set, and the numbering from 100 must agree with
// matching_keywords, or the expected numbers would be off.
test::SetPtr machine_of(const std::vector<std::string>& decoded) {
  std::vector<std::pair<std::string, uint32_t>> patterns;
  for (size_t i = 0; i < decoded.size(); ++i)
    patterns.emplace_back(pattern_of(decoded[i]), static_cast<uint32_t>(100 + i));
  return test::keyword_set(std::move(patterns));
}

// Both searches over `text`, every scan mode, against the reference.
void check_against_reference(const std::vector<std::string>& decoded, const std::string& text,
                             ScanOptions o, size_t capacity, const std::string& label) {
  const std::vector<RefKeyword> keywords = matching_keywords(decoded, o.ignore_case);
  // A limit of zero rules the dense table out. The limit is set before the set is built and lasts
  // for the whole pass.
  for (bool with_table : {true, false}) {
    TableLimit limit(with_table ? size_t{1} << 20 : 0);
    auto set = machine_of(decoded);
    ASSERT_EQ(set->engine_type, kEngineMultiKeyword) << label;
    // Proves that the intended search runs; otherwise both passes could test the same one
    // unnoticed.
    ASSERT_EQ(keyword_table(set->keyword_set->machine, o.ignore_case) != nullptr, with_table);
    const std::string where = label + (with_table ? " table" : " edges");

    // String scan from every position.
    for (size_t from = 0; from <= text.size(); ++from) {
      // Includes the position at the very end, where nothing is left to find.
      auto s = test::string_search(set.get(), text, from, o.longest, o.ignore_case);
      Occurrence want;
      const bool expected =
          reference_find(text, from, text.size(), keywords, o.longest, o.ignore_case, &want);
      ASSERT_EQ(s.found, expected) << where << " string from " << from;
      if (!expected) continue;
      ASSERT_EQ(s.m.match_start, want.start) << where << " string from " << from;
      ASSERT_EQ(s.m.match_length, want.keyword->bytes.size()) << where << " from " << from;
      ASSERT_EQ(s.m.sequence_number, static_cast<int32_t>(want.keyword->sequence)) << where;
      ASSERT_EQ(s.m.expression_number, want.keyword->expression) << where;
    }
    for (uint32_t mode : {kScanRecord, kScanBuffer}) {
      // `o` is a copy, so the caller's options keep their mode.
      o.mode = mode;
      ScanFile file(text, capacity, 3);
      const Hits got = scan_all(file.rb, set.get(), o);
      ASSERT_EQ(got, reference_scan(text, keywords, o)) << where << " mode " << mode;
    }
  }
}

// The fixed seed makes every round repeatable, but all draws share one generator: adding or
// reordering one changes the rounds that follow.
void random_rounds(unsigned seed, const std::string& alphabet, int rounds, bool icase_often) {
  std::mt19937 rng(seed);
  auto draw = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> decoded;
    const size_t count = 2 + rng() % 5;
    for (size_t i = 0; i < count; ++i) {
      const unsigned kind = rng() % 10;
      if (kind == 0) {
        decoded.push_back("");  // decodes to nothing
      } else if (kind == 1 && !decoded.empty()) {
        // A copy such as "Ab" of "ab" is a duplicate only when case is ignored; otherwise it is a
        // keyword of its own.
        std::string copy = decoded[rng() % decoded.size()];  // a duplicate, maybe in other case
        for (char& c : copy)
          if (rng() % 2) c = static_cast<char>(ascii_upper(static_cast<uint8_t>(c)));
        decoded.push_back(copy);
      } else {
        decoded.push_back(draw(1 + rng() % 5));
      }
    }
    const std::string text = draw(rng() % 50);
    ScanOptions o;
    o.longest = rng() % 3 != 0;
    o.ignore_case = icase_often ? rng() % 3 != 0 : rng() % 4 == 0;
    o.resume_at_match_end = rng() % 2;
    // Buffers of 2 to 13 bytes against keywords of up to 5 and texts of up to 49 make refills fall
    // inside matches.
    const size_t capacity = 2 + rng() % 12;
    std::string label = "round " + std::to_string(round) + " capacity " +
                        std::to_string(capacity) + " longest " + std::to_string(o.longest) +
                        " icase " + std::to_string(o.ignore_case) + " resume " +
                        std::to_string(o.resume_at_match_end) + " text '" + shown(text) + "'";
    for (const auto& k : decoded) label += " '" + shown(k) + "'";
    check_against_reference(decoded, text, o, capacity, label);
    // A failed ASSERT leaves only the helper it stands in, so the loop has to stop itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(KeywordReference, RandomSetsOverTwoLettersAndTheTerminator) {
  random_rounds(9001, "ab\n", 2500, false);
}

TEST(KeywordReference, RandomSetsWithLettersOfBothCases) {
  random_rounds(4711, "aAbB\n", 2500, true);
}

// Without a line feed in the alphabet the whole text is one record, often larger than the buffer.
TEST(KeywordReference, RandomSetsOverThreeLetters) { random_rounds(77, "abc", 1500, false); }

}  // namespace
}  // namespace vornik
