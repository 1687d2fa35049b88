// Large keyword sets (thousands to fifty thousand keywords) against a
// reference that looks every substring up in a dictionary of the keywords:
// in longest mode the leftmost start and there the longest keyword, in
// shortest mode the earliest end and there the longest. The sets share long
// prefixes (a small alphabet), repeat keywords (also in other case), and
// hold patterns that decode to nothing; searched with the full table, with
// rows for only the top of the trie and compact nodes below, and along the
// edges alone, in every scan mode, with and without case.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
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

struct Entry {
  uint32_t sequence;
  uint32_t expression;
};

std::string fold(std::string s) {
  for (char& c : s) c = static_cast<char>(ascii_lower(static_cast<uint8_t>(c)));
  return s;
}

// The keywords that can match, by their bytes (folded with ignore case):
// the first of equal ones in set order; none for the empty ones.
struct Dictionary {
  std::unordered_map<std::string, Entry> by_bytes;
  size_t longest = 0;
  bool icase = false;

  Dictionary(const std::vector<std::string>& decoded, bool ignore_case) : icase(ignore_case) {
    for (size_t i = 0; i < decoded.size(); ++i) {
      if (decoded[i].empty()) continue;
      const std::string bytes = icase ? fold(decoded[i]) : decoded[i];
      by_bytes.emplace(bytes, Entry{static_cast<uint32_t>(i + 1), static_cast<uint32_t>(100 + i)});
      longest = std::max(longest, bytes.size());
    }
  }
  const Entry* at(const std::string& text, size_t start, size_t length) const {
    std::string s = text.substr(start, length);
    if (icase) s = fold(s);
    auto it = by_bytes.find(s);
    return it == by_bytes.end() ? nullptr : &it->second;
  }
};

struct Found {
  size_t start = 0;
  size_t length = 0;
  const Entry* entry = nullptr;
};

bool reference_find(const std::string& text, size_t from, size_t to, const Dictionary& d,
                    bool longest, Found* found) {
  if (longest) {
    for (size_t s = from; s < to; ++s)
      for (size_t m = std::min(d.longest, to - s); m > 0; --m)
        if (const Entry* e = d.at(text, s, m)) {
          *found = {s, m, e};
          return true;
        }
    return false;
  }
  for (size_t end = from; end < to; ++end)
    for (size_t m = std::min(d.longest, end + 1 - from); m > 0; --m)
      if (const Entry* e = d.at(text, end + 1 - m, m)) {
        *found = {end + 1 - m, m, e};
        return true;
      }
  return false;
}

size_t record_end(const std::string& text, size_t from) {
  const size_t nl = text.find('\n', from);
  return nl == std::string::npos ? text.size() : nl + 1;
}

Hit hit_of(const std::string& text, const Found& f) {
  Hit h;
  auto [number, start] = test::record_of(text, f.start);
  h.first_record = number;
  h.index = static_cast<int64_t>(f.start - start);
  h.length = f.length;
  h.sequence = static_cast<int32_t>(f.entry->sequence);
  h.expression = f.entry->expression;
  h.current_record = test::record_of(text, f.start + f.length - 1).first;
  h.text = text.substr(f.start, f.length);
  return h;
}

Hits reference_scan(const std::string& text, const Dictionary& d, const ScanOptions& o) {
  Hits hits;
  Found f;
  if (o.mode == kScanBuffer) {
    size_t from = 0;
    while (from < text.size() && reference_find(text, from, text.size(), d, o.longest, &f)) {
      hits.push_back(hit_of(text, f));
      const size_t last = f.start + f.length - 1;
      from = o.resume_at_match_end ? last + 1 : record_end(text, last);
    }
    return hits;
  }
  for (size_t start = 0; start < text.size(); start = record_end(text, start)) {
    const size_t end = record_end(text, start);
    size_t from = start;
    while (from < end && reference_find(text, from, end, d, o.longest, &f)) {
      hits.push_back(hit_of(text, f));
      if (!o.resume_at_match_end) break;
      from = f.start + f.length;
    }
  }
  return hits;
}

// `count` keywords over `letters`: many share prefixes, some repeat an
// earlier one (maybe in other case), some decode to nothing. The alphabet
// keeps the short strings from all being keywords, so that failure chains
// pass nodes at which none ends.
std::vector<std::string> random_keywords(std::mt19937& rng, const std::string& letters, size_t count,
                                         size_t shortest) {
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const unsigned kind = rng() % 50;
    if (kind == 0) {
      out.emplace_back();
    } else if (kind < 4 && !out.empty()) {
      std::string copy = out[rng() % out.size()];
      for (char& c : copy)
        if (rng() % 2) c = static_cast<char>(ascii_upper(static_cast<uint8_t>(c)));
      out.push_back(copy);
    } else {
      std::string s;
      const size_t length = shortest + rng() % 11;
      for (size_t k = 0; k < length; ++k) s += letters[rng() % letters.size()];
      out.push_back(s);
    }
  }
  return out;
}

// Text of the same letters and record ends, with keywords of the set laid in.
std::string random_text(std::mt19937& rng, const std::string& letters,
                        const std::vector<std::string>& keywords, size_t size) {
  std::string text;
  while (text.size() < size) {
    if (rng() % 4 == 0) {
      text += keywords[rng() % keywords.size()];
    } else {
      const size_t pick = rng() % (letters.size() + 1);
      text += pick == letters.size() ? '\n' : letters[pick];
    }
  }
  return text;
}

test::SetPtr set_of(const std::vector<std::string>& decoded) {
  std::vector<std::pair<std::string, uint32_t>> patterns;
  patterns.reserve(decoded.size());
  for (size_t i = 0; i < decoded.size(); ++i)
    patterns.emplace_back(decoded[i].empty() ? "()" : decoded[i], static_cast<uint32_t>(100 + i));
  return test::keyword_set(std::move(patterns));
}

void check_large_set(unsigned seed, const std::string& letters, size_t count, size_t shortest,
                     size_t text_size) {
  std::mt19937 rng(seed);
  const std::vector<std::string> decoded = random_keywords(rng, letters, count, shortest);
  const std::string text = random_text(rng, letters, decoded, text_size);
  const Dictionary exact(decoded, false), folded(decoded, true);
  // Every row, rows for a few hundred nodes at the top, and no table.
  for (size_t limit : {size_t{1} << 24, size_t{1} << 12, size_t{0}}) {
    TableLimit table_limit(limit);
    auto set = set_of(decoded);
    ASSERT_EQ(set->engine_type, kEngineMultiKeyword);
    // Case ignored first: a search with case after it lays the machine out
    // afresh for its table.
    for (bool icase : {true, false}) {
      ASSERT_EQ(keyword_table(set->keyword_set->machine, icase) != nullptr, limit != 0);
      const Dictionary& d = icase ? folded : exact;
      for (bool longest : {true, false}) {
        const std::string where = "seed " + std::to_string(seed) + " count " + std::to_string(count) +
                                  " limit " + std::to_string(limit) + " icase " + std::to_string(icase) +
                                  " longest " + std::to_string(longest);
        // String searches from spread positions.
        for (size_t from = 0; from < text.size(); from += 1 + rng() % 97) {
          auto s = test::string_search(set.get(), text, from, longest, icase);
          Found want;
          const bool expected = reference_find(text, from, text.size(), d, longest, &want);
          ASSERT_EQ(s.found, expected) << where << " string from " << from;
          if (!expected) continue;
          ASSERT_EQ(s.m.match_start, want.start) << where << " string from " << from;
          ASSERT_EQ(s.m.match_length, want.length) << where << " string from " << from;
          ASSERT_EQ(s.m.sequence_number, static_cast<int32_t>(want.entry->sequence)) << where;
          ASSERT_EQ(s.m.expression_number, want.entry->expression) << where;
        }
        for (uint32_t mode : {kScanRecord, kScanBuffer}) {
          for (bool resume : {false, true}) {
            ScanOptions o;
            o.mode = mode;
            o.longest = longest;
            o.ignore_case = icase;
            o.resume_at_match_end = resume;
            ScanFile file(text, 61, 3);
            const Hits got = scan_all(file.rb, set.get(), o);
            ASSERT_EQ(got, reference_scan(text, d, o))
                << where << " mode " << mode << " resume " << resume;
          }
        }
      }
    }
  }
}

TEST(KeywordLargeSet, ThousandsOfKeywordsWithSharedPrefixes) {
  check_large_set(12345, "abcdefgAB", 3000, 1, 6000);
}

TEST(KeywordLargeSet, FiftyThousandKeywords) {
  check_large_set(777, "abcdefghijklmnopqrstuvwxyzABCDE", 50000, 3, 8000);
}

}  // namespace
}  // namespace vornik
