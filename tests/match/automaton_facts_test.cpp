// The static facts of an automaton, read off compiled expression sets with
// no buffer: the text every match holds, the bound on what comes before it,
// and the byte sets of the first offsets. First on small sets whose facts
// are known by hand, then held against the matches the scanner finds on
// generated sets, where a fact that is too strong would lose matches.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../regex/regex_test_support.h"
#include "common/ascii_case.h"
#include "match/automaton_facts.h"
#include "match/dispatch.h"
#include "scan_support.h"

namespace vornik {
namespace {

// A byte set as its runs in byte order: "a-c", "x", "\x00-\x09" ...
std::string runs(const ByteSet& set) {
  std::string out;
  for (unsigned b = 0; b < 256;) {
    if (!set[b]) {
      ++b;
      continue;
    }
    unsigned e = b;
    while (e + 1 < 256 && set[e + 1]) ++e;
    out += test::byte_text(static_cast<uint8_t>(b));
    if (e > b + 1) out += "-";
    if (e > b) out += test::byte_text(static_cast<uint8_t>(e));
    b = e + 1;
  }
  return out;
}

std::vector<std::string> start_set_runs(const ExpressionSet* set, bool fold) {
  std::vector<ByteSet> sets;
  find_start_sets(set, fold, &sets);
  std::vector<std::string> out;
  for (const ByteSet& s : sets) out.push_back(runs(s));
  return out;
}

// The required text with its lead bound and bytes.
TEST(AutomatonFacts, RequiredText) {
  struct Case {
    std::vector<std::string> texts;
    bool ignore_case;
    const char* want;
    int64_t lead;             // most bytes before the text; -1 without bound
    const char* lead_bytes;   // the bytes that can come before it (nullptr: not checked)
  } cases[] = {
      {{"[a-z]+ing"}, false, "ing", -1, "abcdefghijklmnopqrstuvwxyz"},
      {{"ab+c"}, false, "bc", -1, "ab"},
      {{"(foo|bar)_[a-z]+"}, false, "_", 3, "abfor"},
      {{"^int "}, false, "int ", 0, ""},
      {{"abc|abd"}, false, "ab", 0, ""},
      {{"x?yz"}, false, "yz", 1, "x"},
      {{"a.b.cde"}, false, "cde", 4, nullptr},
      {{"a*b"}, false, "b", -1, "a"},
      {{"ab@cd"}, false, "abcd", 0, ""},  // the look-ahead part is read before a match is taken
      {{"x[#ab]yz"}, false, "yz", 2, "abx"},  // a matched class ends the chain
      {{"[^x]+y"}, false, "", -1, nullptr},   // the negated class takes the line feed
      {{"a|b"}, false, "", -1, nullptr},
      {{"foo", "bar"}, false, "", -1, nullptr},  // no one state lies on both paths
      {{"ab[^c]"}, false, "", -1, nullptr},
      {{"ab\\nc"}, false, "", -1, nullptr},
      {{"[a\\n]bc"}, false, "", -1, nullptr},
      // With case ignored the text holds letters in lower case.
      {{"abc"}, true, "abc", 0, ""},
      {{"x12Y"}, true, "x12y", 0, ""},
      {{"[a-z]+ING"}, true, "ing", -1, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {{"[a-c]+12"}, true, "12", -1, "ABCabc"},
      // Several expressions whose automaton shares the states of a prefix.
      {{"abcx", "abcy"}, false, "abc", 0, ""},
      {{"(a|bc)de"}, false, "de", 2, "abc"},
      {{"[ab]?[cd]?xyz"}, false, "xyz", 2, "abcd"},
      {{"q(r|s)*t"}, false, "t", -1, "qrs"},
      {{"a$"}, false, "a", 0, ""},
      {{"$"}, false, "", -1, nullptr},  // no byte at all
  };
  for (const auto& c : cases) {
    auto set = test::compile_list(c.texts);
    ASSERT_TRUE(set) << c.texts[0];
    int64_t lead = -2;
    std::string lead_bytes;
    EXPECT_EQ(required_literal(set.get(), c.ignore_case, &lead, &lead_bytes), c.want) << c.texts[0];
    if (*c.want) {
      EXPECT_EQ(lead, c.lead) << c.texts[0];
    } else {
      EXPECT_EQ(lead, -1) << c.texts[0];
      EXPECT_EQ(lead_bytes.size(), 256u) << c.texts[0];  // nothing is ruled out
    }
    if (c.lead_bytes) {
      EXPECT_EQ(lead_bytes, c.lead_bytes) << c.texts[0];
    }
  }
  // "." before the text: every byte but the line feed.
  auto any = test::compile_list({"a.b.cde"});
  std::string lead_bytes;
  required_literal(any.get(), false, nullptr, &lead_bytes);
  EXPECT_EQ(lead_bytes.size(), 255u);
  EXPECT_EQ(lead_bytes.find('\n'), std::string::npos);
}

// The texts every match holds, best first, and whether nothing but an end
// anchor can follow the text.
TEST(AutomatonFacts, RequiredTexts) {
  struct Case {
    const char* expression;
    std::vector<std::string> want;  // in order
    bool at_record_end;             // of the first
  } cases[] = {
      {"x+x+x+y", {"xx", "xy"}, false},
      {"x+x+x+x+y", {"xxx", "xy"}, false},  // "xx" lies in "xxx"
      {"ing$", {"ing"}, true},
      {".*ing$", {"ing"}, true},
      {"[a-z]+ing$", {"ing"}, true},
      {"ing\\$$", {"ing$"}, true},
      {"(ab|ba)ing$", {"ing"}, true},
      {"ing(x|$)", {"ing"}, false},  // an x may follow
      {"(ing)+$", {"ing"}, true},  // the last copy ends the record
      {"ing$|ab", {}, false},
  };
  for (const auto& c : cases) {
    auto set = test::compile_list({c.expression});
    ASSERT_TRUE(set) << c.expression;
    std::vector<RequiredText> texts;
    find_required_texts(set.get(), false, 4, &texts);
    std::vector<std::string> got;
    for (const RequiredText& t : texts) got.push_back(t.text);
    EXPECT_EQ(got, c.want) << c.expression;
    if (!texts.empty()) {
      EXPECT_EQ(texts[0].at_record_end, c.at_record_end) << c.expression;
    }
  }
}

TEST(AutomatonFacts, StartSets) {
  struct Case {
    const char* expression;
    bool ignore_case;
    std::vector<std::string> want;
  } cases[] = {
      {"abc", false, {"a", "b", "c"}},
      {"ab|cd", false, {"ac", "bd"}},
      {"(foo|bar)_[a-z]+", false, {"bf", "ao", "or", "_", "a-z"}},
      // The sets end where a match can already be complete.
      {"a*b", false, {"ab"}},
      {"x?yz", false, {"xy", "yz"}},
      {"ab?", false, {"a"}},
      // Anchors take no byte: the sets go on behind them, or there are
      // none when an anchor alone can match.
      {"^int ", false, {"i", "n", "t", "\\x20"}},
      {"a$", false, {"a"}},
      {"^", false, {}},
      {"$", false, {}},
      {"^|a", false, {}},
      // Each class kind with its own bytes: "." never takes the line feed,
      // the classes never take the byte 0.
      {".x", false, {"\\x00-\\x09\\x0b-\\xff", "x"}},
      {"[^a]", false, {"\\x01-`b-\\xff"}},
      {"[#ab]x[#AB]", false, {"ab", "x", "AB"}},
      {"[a\\n]b", false, {"\\x0aa", "b"}},
      // With case ignored a letter brings its other case.
      {"Ab", true, {"Aa", "Bb"}},
      {"[a-c]x1", true, {"A-Ca-c", "Xx", "1"}},
      {"Ab", false, {"A", "b"}},
      // At most eight offsets are followed.
      {"abcdefghijk", false, {"a", "b", "c", "d", "e", "f", "g", "h"}},
      // The look-ahead part is read before a match is taken.
      {"ab@cd", false, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    auto set = test::compile_list({c.expression});
    ASSERT_TRUE(set) << c.expression;
    EXPECT_EQ(start_set_runs(set.get(), c.ignore_case), c.want) << c.expression;
  }
  auto two = test::compile_list({"ab", "cde"});
  ASSERT_TRUE(two);
  EXPECT_EQ(start_set_runs(two.get(), false), (std::vector<std::string>{"ac", "bd"}));
}

// Expressions over a few bytes without look-ahead (whose part after "@"
// is read but not matched), so that a match's bytes are what it took.
std::string generated_expression(std::mt19937& rng) {
  static const char* const atoms[] = {"a", "b", "c", "A", ".", "[ab]", "[a-c]", "[^a]", "[#ab]", "x", "ab", "bca", "(a|bc)"};
  return test::random_expression(rng, atoms, 6);
}

bool same_byte(uint8_t a, uint8_t b, bool fold) { return fold ? ascii_lower(a) == ascii_lower(b) : a == b; }

// Every match the scanner finds holds each fact: the required text at an
// offset within the lead bound with only lead bytes before it, and its
// first bytes in the start sets. A fact stronger than the truth would let
// the scanner pass that match by.
TEST(AutomatonFacts, EveryMatchHoldsTheFacts) {
  std::mt19937 rng(5150);
  int with_text = 0, with_sets = 0, matches = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> texts{generated_expression(rng)};
    if (rng() % 4 == 0) texts.push_back(generated_expression(rng));
    auto set = test::compile_list(texts);
    ASSERT_TRUE(set) << texts[0];
    PatternSet ps = test::automaton_set(set.get());
    for (bool fold : {false, true}) {
      std::string text;
      int64_t lead = 0;
      bool lead_bytes[256];
      find_required(set.get(), fold, &text, &lead, lead_bytes);
      std::vector<ByteSet> sets;
      find_start_sets(set.get(), fold, &sets);
      with_text += !text.empty();
      with_sets += !sets.empty();
      for (int k = 0; k < 4; ++k) {
        static const char bytes[] = "aabbcAB xbc";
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
          const std::string what = texts[0] + (texts.size() > 1 ? " | " + texts[1] : "") + " on '" + subject +
                                   "' at " + std::to_string(start) + (fold ? " ignoring case" : "");
          const uint8_t* match = base + start;
          if (!text.empty()) {
            bool held = false;
            for (size_t at = 0; !held && at + text.size() <= length; ++at) {
              if (lead >= 0 && static_cast<int64_t>(at) > lead) break;
              bool here = true;
              for (size_t i = 0; here && i < text.size(); ++i)
                here = same_byte(match[at + i], static_cast<uint8_t>(text[i]), fold);
              for (size_t i = 0; here && i < at; ++i) here = lead_bytes[match[i]];
              held = here;
            }
            EXPECT_TRUE(held) << "text '" << text << "' lead " << lead << ": " << what;
          }
          EXPECT_GE(length, sets.size()) << what;
          for (size_t d = 0; d < sets.size() && d < length; ++d)
            EXPECT_TRUE(sets[d][match[d]]) << "offset " << d << ": " << what;
        }
      }
    }
  }
  // The generated sets must give each fact something to hold.
  EXPECT_GT(with_text, 150);
  EXPECT_GT(with_sets, 300);
  EXPECT_GT(matches, 1000);
}

}  // namespace
}  // namespace vornik
