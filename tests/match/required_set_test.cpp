// The required texts of a set of expressions: the strings of which every
// match holds one, read off the automaton; the bound on what comes before
// the first; and the scanner searching them together, which must find
// exactly what it finds without them. First cuts known by hand, then the
// facts held against the matches on generated sets, then whole searches
// over files with long runs and near misses, through small file buffers,
// in both scan modes and case modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../regex/regex_test_support.h"
#include "common/ascii_case.h"
#include "input/record_buffer.h"
#include "match/automaton_facts.h"
#include "match/automaton_prefilter.h"
#include "match/dispatch.h"
#include "scan_support.h"

namespace vornik {
namespace {

std::vector<std::string> sorted_set(const ExpressionSet* set, bool fold, int64_t* lead, std::string* lead_bytes) {
  std::vector<std::string> texts;
  bool bytes[256];
  find_required_set(set, fold, 3, 64, &texts, lead, bytes);
  std::sort(texts.begin(), texts.end());
  lead_bytes->clear();
  for (unsigned b = 0; b < 256; ++b)
    if (bytes[b]) lead_bytes->push_back(static_cast<char>(b));
  return texts;
}

TEST(RequiredSet, CutsKnownByHand) {
  struct Case {
    std::vector<std::string> texts;
    bool ignore_case;
    std::vector<std::string> want;  // sorted; empty: none
    int64_t lead;
    const char* lead_bytes;  // nullptr: not checked
  } cases[] = {
      {{"foo", "bar"}, false, {"bar", "foo"}, 0, ""},
      {{"word1[0-9]+", "word2[0-9]+", "other[0-9]+"}, false, {"other", "word"}, 0, ""},
      // A shared start is followed until the chains are long enough.
      {{"flex", "frort", "fla"}, false, {"fla", "flex", "frort"}, 0, ""},
      {{"abc|abd"}, false, {"ab"}, 0, ""},
      // Short chains are walked past to longer ones after them.
      {{"x*foo", "bar"}, false, {"bar", "foo"}, -1, nullptr},
      {{"(a|b)cdef", "zz[0-9]qqq"}, false, {"cdef", "qqq"}, 3, "0123456789abz"},
      // An accepting state ends a chain however short.
      {{"ab", "cdefg"}, false, {"ab", "cdefg"}, 0, ""},
      // With case ignored the texts hold letters in lower case.
      {{"Foo", "BAR"}, true, {"bar", "foo"}, 0, ""},
      // One expression's alternatives end in one state, which their last
      // bytes enter together: the chains stop before it.
      {{"fooz|barz|bazq"}, false, {"bar", "baz", "foo"}, 0, ""},
      // No set: a match needs no literal byte, or may cross a line end.
      {{"foo", "[a-z]+"}, false, {}, -1, nullptr},
      {{"foo", "b\\nar"}, false, {}, -1, nullptr},
      {{"a*"}, false, {}, -1, nullptr},
  };
  for (const auto& c : cases) {
    auto set = test::compile_list(c.texts);
    ASSERT_TRUE(set) << c.texts[0];
    int64_t lead = -2;
    std::string lead_bytes;
    EXPECT_EQ(sorted_set(set.get(), c.ignore_case, &lead, &lead_bytes), c.want) << c.texts[0];
    EXPECT_EQ(lead, c.lead) << c.texts[0];
    if (c.lead_bytes) {
      EXPECT_EQ(lead_bytes, c.lead_bytes) << c.texts[0];
    }
    if (c.want.empty()) {
      EXPECT_EQ(lead_bytes.size(), 256u) << c.texts[0];  // nothing is ruled out
    }
  }
  // A set with more texts than allowed gives none.
  std::vector<std::string> many;
  for (int i = 0; i < 100; ++i) many.push_back(std::string{static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26)} + "xyz");
  auto set = test::compile_list(many);
  std::vector<std::string> texts;
  int64_t lead = 0;
  bool bytes[256];
  find_required_set(set.get(), false, 3, 64, &texts, &lead, bytes);
  EXPECT_TRUE(texts.empty());
  find_required_set(set.get(), false, 4, 5000, &texts, &lead, bytes);
  EXPECT_EQ(texts.size(), 100u);
}

// The last bytes of every match, walked back from the accepting states.
TEST(RequiredSet, EndsKnownByHand) {
  struct Case {
    std::vector<std::string> texts;
    bool ignore_case;
    size_t min_length, max_length;
    std::vector<std::string> want;  // sorted; empty: none
  } cases[] = {
      // After the loop of '.*' the alternatives are plain again.
      {{"the.*(qqqz|xxxw)"}, false, 3, 4, {"qqqz", "xxxw"}},
      // A loop before the last byte repeats its byte: the shortest string
      // every path gives is kept, and the longer ones that hold it dropped.
      {{"x+x+x+y"}, false, 2, 8, {"xxxy"}},
      {{"x+x+x+y"}, false, 2, 3, {"xxy"}},
      {{"[a-z]+ing"}, false, 3, 6, {"ing"}},
      {{"ab|cd", "efg"}, false, 2, 4, {"ab", "cd", "efg"}},
      {{"Foo|BAR"}, true, 3, 4, {"bar", "foo"}},
      // A class, an anchor or any byte just before the end leaves too little.
      {{"Sherlock.*[0-9]"}, false, 2, 4, {}},
      {{"ab$"}, false, 2, 4, {}},
      {{"ab."}, false, 2, 4, {}},
      {{"a*"}, false, 1, 4, {}},
      // A transition that takes the line feed: an attempt may cross records.
      {{"a\nbc"}, false, 2, 4, {}},
      // More strings than allowed: none.
      {{"(a|b|c|d)(e|f|g|h)(i|j|k|l)z"}, false, 4, 4, {}},
  };
  for (const auto& c : cases) {
    auto set = test::compile_list(c.texts);
    ASSERT_TRUE(set) << c.texts[0];
    std::vector<std::string> texts;
    find_required_suffixes(set.get(), c.ignore_case, c.min_length, c.max_length, 16, &texts);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, c.want) << c.texts[0];
  }
}

// Expressions over a few bytes: literal runs, classes and loops, so that
// sets share starts and chains, and without look-ahead (whose part after
// "@" is read but not matched), so that a match's bytes are what it took.
std::string generated_expression(std::mt19937& rng) {
  static const char* const atoms[] = {"a", "b", "c", "A", ".", "[ab]", "[a-c]", "[#ab]", "x", "ab", "bca", "abc", "(a|bc)", "cab"};
  return test::random_expression(rng, atoms, 8);
}

std::vector<std::string> generated_set(std::mt19937& rng) {
  std::vector<std::string> texts{generated_expression(rng)};
  while (texts.size() < 6 && rng() % 2) texts.push_back(generated_expression(rng));
  return texts;
}

bool same_byte(uint8_t a, uint8_t b, bool fold) { return fold ? ascii_lower(a) == ascii_lower(b) : a == b; }

// Every match the scanner finds holds one of the texts, at an offset within
// the lead bound with only lead bytes before it: of the cut, and of the last
// bytes of the matches.
TEST(RequiredSet, EveryMatchHoldsOneOfTheTexts) {
  std::mt19937 rng(1707);
  int with_set = 0, with_ends = 0, matches = 0;
  for (int round = 0; round < 600; ++round) {
    const std::vector<std::string> texts = generated_set(rng);
    auto set = test::compile_list(texts);
    ASSERT_TRUE(set) << texts[0];
    PatternSet ps = test::automaton_set(set.get());
    for (int source = 0; source < 4; ++source) {
      const bool fold = source % 2;
      std::vector<std::string> required;
      int64_t lead = 0;
      bool lead_bytes[256];
      if (source < 2) {
        find_required_set(set.get(), fold, 1 + rng() % 4, 64, &required, &lead, lead_bytes);
      } else {
        // The last bytes of the matches: nothing bounds what comes before.
        find_required_suffixes(set.get(), fold, 1 + rng() % 3, 1 + rng() % 6, 64, &required);
        lead = -1;
        std::fill(lead_bytes, lead_bytes + 256, true);
        with_ends += !required.empty();
      }
      if (required.empty()) continue;
      ++with_set;
      for (int k = 0; k < 4; ++k) {
        static const char bytes[] = "aabbcAB xbcab";
        std::string subject;
        for (size_t i = 0, n = rng() % 24; i < n; ++i) subject += bytes[rng() % (sizeof bytes - 1)];
        const auto* base = reinterpret_cast<const uint8_t*>(subject.c_str());
        std::set<std::pair<size_t, size_t>> found;
        for (size_t from = 0; from <= subject.size(); ++from) {
          const MatchRecord* m = match_string(&ps, 1, 0, 0, base + from, base, fold);
          if (m) found.emplace(m->match_start, m->match_length);
        }
        for (const auto& [start, length] : found) {
          ++matches;
          const uint8_t* match = base + start;
          // The earliest copy of any text in the match.
          bool held = false;
          for (size_t at = 0; !held && at < length; ++at) {
            for (const std::string& t : required) {
              if (at + t.size() > length) continue;
              bool here = true;
              for (size_t i = 0; here && i < t.size(); ++i) here = same_byte(match[at + i], static_cast<uint8_t>(t[i]), fold);
              if (!here) continue;
              held = true;
              EXPECT_TRUE(lead < 0 || static_cast<int64_t>(at) <= lead) << texts[0] << " on " << subject;
              for (size_t i = 0; i < at; ++i) EXPECT_TRUE(lead_bytes[match[i]]) << texts[0] << " on " << subject;
              break;
            }
          }
          std::string all;
          for (const auto& e : texts) all += " /" + e + "/";
          EXPECT_TRUE(held) << all << " on '" << subject << "' at " << start << (fold ? " ignoring case" : "");
        }
      }
    }
  }
  EXPECT_GT(with_set, 300);
  EXPECT_GT(with_ends, 100);
  EXPECT_GT(matches, 2000);
}

struct SetsUse {
  explicit SetsUse(int use) { use_required_sets(use); }
  ~SetsUse() { use_required_sets(1); }
};

// Every match of a search over a file like the driver's: resuming after
// each match (-a) or at the next record.
std::vector<std::string> search_file(const std::vector<std::string>& texts, const std::string& content,
                                     uint32_t mode, bool fold, bool resume, size_t capacity, int use,
                                     bool* set_used = nullptr) {
  SetsUse scope(use);
  auto set = test::compile_list(texts);
  PatternSet ps = test::automaton_set(set.get());
  test::SubjectFile file(content, capacity, line_feed_finder());
  RecordBuffer& rb = file.rb;
  std::vector<std::string> out;
  if (!next_record(&rb)) return out;
  rb.scan_pos = rb.rec_start;
  for (int guard = 0; guard < 100000; ++guard) {
    SearchRequest q;
    q.pattern_set = &ps;
    q.longest = 1;
    q.ignore_case = fold;
    q.scan_mode = mode;
    MatchRecord m;
    if (!find_next_match(&rb, &q, &m)) break;
    out.push_back(std::to_string(m.first_record_number) + ":" + std::to_string(m.match_index) + ":" +
                  std::to_string(m.match_length) + ":" + std::to_string(m.expression_number) + ":" +
                  std::to_string(rb.record_number));
    if (rb.at_eof) break;
    clear_pins(&rb);
    if (resume && m.match_length) {
      rb.scan_pos = m.match_start + m.match_length;
    } else {
      if (!next_record(&rb)) break;
      rb.scan_pos = rb.rec_start;
    }
  }
  if (set_used) *set_used = required_set_chosen(set.get(), fold);
  return out;
}

TEST(RequiredSet, SearchesFindTheSameWithAndWithoutTheSet) {
  std::mt19937 rng(31337);
  int used = 0, used_ends = 0, found = 0;
  for (int round = 0; round < 500; ++round) {
    std::vector<std::string> texts = generated_set(rng);
    // Some sets of plain words in the manner of pattern files.
    if (round % 3 == 0) {
      texts.clear();
      for (size_t i = 0, n = 2 + rng() % 8; i < n; ++i) {
        std::string w = rng() % 2 ? "ab" : "";
        for (size_t j = 0, m = 1 + rng() % 4; j < m; ++j) w += "abcx"[rng() % 4];
        texts.push_back(w + (rng() % 2 ? "[0-9]+" : ""));
      }
    }
    // Sets whose matches end in plain words after loops and classes.
    if (round % 3 == 1) {
      texts.clear();
      static const char* const heads[] = {".*", "[a-c]+", "x*a", "(ab|b)+", "", "a.b"};
      for (size_t i = 0, n = 1 + rng() % 4; i < n; ++i) {
        std::string w;
        for (size_t j = 0, m = 2 + rng() % 3; j < m; ++j) w += "abcx"[rng() % 4];
        // Now and then a look-ahead part, read but not matched.
        const std::string ahead = rng() % 4 == 0 ? std::string("@") + "abcx"[rng() % 4] : "";
        texts.push_back(heads[rng() % 6] + w + ahead + (rng() % 3 == 0 ? "|" + w.substr(1) + "b" : ""));
      }
    }
    std::string content;
    while (content.size() < 20 + rng() % 300) {
      switch (rng() % 5) {
        case 0: content += std::string(rng() % 80, "abx"[rng() % 3]); break;  // a long run of one byte
        case 1: content += "\n"; break;
        case 2: content += std::to_string(rng() % 1000); break;
        default: {
          // A near miss: the start of a text of the set, its case changed.
          const std::string& e = texts[rng() % texts.size()];
          std::string near = e.substr(0, rng() % (e.size() + 1));
          near.erase(std::remove_if(near.begin(), near.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
                     near.end());
          if (rng() % 3 == 0) std::transform(near.begin(), near.end(), near.begin(), [](char c) { return ascii_upper(c); });
          content += near;
        }
      }
    }
    const uint32_t mode = rng() % 2 ? kScanBuffer : kScanRecord;
    const bool fold = rng() % 3 == 0;
    const bool resume = rng() % 2;
    const size_t capacity = 8 + rng() % 200;
    bool set_used = false, ends_used = false;
    const auto without = search_file(texts, content, mode, fold, resume, capacity, 0);
    const auto with = search_file(texts, content, mode, fold, resume, capacity, 2, &set_used);
    const auto with_ends = search_file(texts, content, mode, fold, resume, capacity, 3, &ends_used);
    std::string label;
    for (const auto& e : texts) label += " /" + e + "/";
    ASSERT_EQ(with, without) << label << " mode " << mode << " fold " << fold << " resume " << resume << " capacity "
                             << capacity << " on '" << content << "'";
    ASSERT_EQ(with_ends, without) << label << " (the last bytes) mode " << mode << " fold " << fold << " resume "
                                  << resume << " capacity " << capacity << " on '" << content << "'";
    used += set_used;
    used_ends += ends_used;
    found += !without.empty();
  }
  EXPECT_GT(used, 150);
  EXPECT_GT(used_ends, 60);
  EXPECT_GT(found, 150);
}

TEST(RequiredSet, WordSetsWhoseMatchesBeginWithTheirWords) {
  // Sets like a pattern file of 'wordN[0-9]+' lines, from a few words (the
  // vector search) to a few hundred (the hash): every match begins with a
  // copy of a word, so only copies are tried. The words share starts and
  // overlap ("abab" holds "bab"); the data holds words without their
  // digits, words cut short, words in the other case, copies that overlap
  // and copies right at the ends of records and of small buffers.
  std::mt19937 rng(5150);
  int used = 0, found = 0;
  for (int round = 0; round < 100; ++round) {
    std::vector<std::string> words;
    const size_t n = round % 4 == 0 ? 2 + rng() % 8 : 60 + rng() % 200;
    std::set<std::string> seen;
    while (words.size() < n) {
      std::string w = rng() % 3 ? "" : std::string("ab").substr(0, 1 + rng() % 2);
      for (size_t j = 0, m = 3 + rng() % 5; j < m; ++j) w += "abcdefgh"[rng() % (round % 2 ? 3 : 8)];
      if (seen.insert(w).second) words.push_back(w);
    }
    const char* tails[] = {"[0-9]+", "[0-9]", "x*[0-9]", "[a-h]*9"};
    const char* tail = tails[round % 4];
    std::vector<std::string> texts;
    for (const std::string& w : words) texts.push_back(w + tail);
    std::string content;
    while (content.size() < 100 + rng() % 400) {
      const std::string& w = words[rng() % words.size()];
      switch (rng() % 6) {
        case 0: content += w + std::to_string(rng() % 100); break;
        case 1: content += w.substr(0, w.size() - 1) + "7"; break;  // one byte short
        case 2: {
          std::string u = w;
          for (char& c : u) c = static_cast<char>(ascii_upper(static_cast<uint8_t>(c)));
          content += u + "5";
          break;
        }
        case 3: content += w.substr(0, 1 + rng() % w.size()) + w + "1"; break;  // overlapping starts
        case 4: content += "\n"; break;
        default: content += w + (rng() % 2 ? " " : "\n");
      }
    }
    const uint32_t mode = rng() % 2 ? kScanBuffer : kScanRecord;
    const bool fold = rng() % 3 == 0;
    const bool resume = rng() % 2;
    const size_t capacity = rng() % 2 ? 61 : 8 + rng() % 200;
    bool set_used = false;
    const auto without = search_file(texts, content, mode, fold, resume, capacity, 0);
    const auto with = search_file(texts, content, mode, fold, resume, capacity, 1, &set_used);
    ASSERT_EQ(with, without) << "round " << round << " /" << texts[0] << "/ and " << texts.size() - 1
                             << " more, mode " << mode << " fold " << fold << " resume " << resume
                             << " capacity " << capacity << " on '" << content << "'";
    used += set_used;
    found += !without.empty();
  }
  EXPECT_GT(used, 60);
  EXPECT_GT(found, 75);
}

TEST(RequiredSet, TheChoiceFollowsTheData) {
  // 'e[0-9]q' needs the text "q", and its first bytes are "e", a digit,
  // "q". By the usual frequencies the filter of the first bytes stops less
  // often than the search for "q"; the data can say otherwise.
  struct Case {
    const char* data;      // repeated to make the sample
    bool filter;           // the filter is chosen, else the text
  } cases[] = {
      {nullptr, true},  // no sample: the usual frequencies
      {"the cat sat on the mat, then e1x and e2y; ", false},  // no "q" anywhere: its search passes it all
      {"qqqq queue quiet e1x quip ", true},                    // "q" everywhere, the first bytes nowhere
  };
  for (const auto& c : cases) {
    auto set = test::compile_list({"e[0-9]q"});
    std::string sample;
    while (c.data && sample.size() < 100000) sample += c.data;
    scan::Prefilter pre;
    const scan::Prefilter& chosen = scan::choose_prefilter(
        &pre, set.get(), false, reinterpret_cast<const uint8_t*>(sample.data()), sample.size());
    EXPECT_EQ(chosen.use_filter != nullptr, c.filter) << (c.data ? c.data : "no sample");
    EXPECT_EQ(chosen.use_required != nullptr, !c.filter) << (c.data ? c.data : "no sample");
  }
}

// Of several texts that every match holds, the one whose search stops
// least often in the data: in a run of x's, 'x+x+x+y' needs "xx" (the
// longest of its texts, by the usual frequencies the rarest too), which is
// everywhere, and "xy", which is nowhere.
TEST(RequiredSet, TheTextFollowsTheData) {
  struct Case {
    const char* expression;
    const char* data;  // repeated to make the sample
    std::vector<std::string> want;  // the text may be any of these
  } cases[] = {
      {"x+x+x+y", nullptr, {"xx"}},
      {"x+x+x+y", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n", {"xy", "xxxy"}},
      {"x+x+x+x+y", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n", {"xy", "xxxxy"}},
      {"x+x+x+y", "xy xy xy xy ab ab\n", {"xx"}},
  };
  for (const auto& c : cases) {
    SetsUse scope(0);  // the one text alone
    auto set = test::compile_list({c.expression});
    std::string sample;
    while (c.data && sample.size() < 100000) sample += c.data;
    scan::Prefilter pre;
    const scan::Prefilter& chosen = scan::choose_prefilter(
        &pre, set.get(), false, reinterpret_cast<const uint8_t*>(sample.data()), sample.size());
    EXPECT_NE(std::find(c.want.begin(), c.want.end(), chosen.required), c.want.end())
        << c.expression << " chose '" << chosen.required << "' on " << (c.data ? c.data : "no sample");
  }
}

}  // namespace
}  // namespace vornik
