// The walk of sets built on demand over their compact automaton: the same
// matches as the whole automaton on the inputs that make it work hardest
// (long runs, near misses, case ignored, every match of a record, tags), in
// caches so small that they are cleared and given up for direct steps on
// node sets; a set with millions of states searched in bounded memory; and
// the quick count that spares a search a whole construction bound to fail.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <random>
#include <string>
#include <vector>

#include "../regex/regex_test_support.h"
#include "input/record_buffer.h"
#include "match/dispatch.h"
#include "regex/node_set_automaton.h"
#include "regex/syntax_graph.h"
#include "scan_support.h"

namespace vornik {
namespace {

using test::automaton_set;
using test::SubjectFile;

std::string repeated(const std::string& atom, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += atom;
  return s;
}

struct Options {
  uint32_t longest = 1, ignore_case = 0, tags = 0, mode = kScanRecord;
  bool all = false;  // after a match, on after it in its record, as -a does
};

// Every match of a search over `subject` as the driver makes it, each told
// by record, offset, length, expression, tags and where the scan stood.
std::vector<std::string> scan(PatternSet* ps, const std::string& subject, const Options& o) {
  SubjectFile file(subject, 256, line_feed_finder());
  RecordBuffer& rb = file.rb;
  std::vector<std::string> out;
  if (!next_record(&rb)) return out;
  rb.scan_pos = rb.rec_start;
  for (int guard = 0; guard < 100000; ++guard) {
    SearchRequest q;
    q.pattern_set = ps;
    q.longest = o.longest;
    q.ignore_case = o.ignore_case;
    q.tags_wanted = o.tags;
    q.scan_mode = o.mode;
    MatchRecord m;
    if (!find_next_match(&rb, &q, &m)) {
      out.push_back("end " + std::to_string(rb.record_number));
      break;
    }
    std::string e = std::to_string(m.first_record_number) + ":" + std::to_string(m.match_index) + "+" +
                    std::to_string(m.match_length) + "#" + std::to_string(m.expression_number) + " @" +
                    std::to_string(rb.record_number) + "/" + std::to_string(rb.scan_pos - rb.rec_start);
    if (m.tags_captured && m.tag_table)
      for (const TagEntry& t : m.tag_table->entries) {
        int64_t offset = 0;
        size_t length = 0;
        if (get_tag(&m, t.code / 32, t.code % 32, &offset, &length))
          e += " t" + std::to_string(t.code) + "=" + std::to_string(offset) + "+" + std::to_string(length);
      }
    out.push_back(e);
    const size_t match_end = m.match_start + m.match_length;
    clear_pins(&rb);
    if (o.all && m.first_record_number == rb.record_number && m.match_length && match_end < rb.rec_end) {
      rb.scan_pos = match_end;
      continue;
    }
    if (rb.at_eof || !next_record(&rb)) break;
    rb.scan_pos = rb.rec_start;
  }
  return out;
}

// Subjects that keep an explosive set busy: long runs of 'a' and 'b' with
// the odd other byte, records that miss a match by one byte, upper case.
std::string busy_subject(std::mt19937& rng) {
  std::string s;
  const int records = 1 + static_cast<int>(rng() % 6);
  for (int r = 0; r < records; ++r) {
    const size_t len = rng() % 3 == 0 ? 200 + rng() % 400 : rng() % 30;
    std::string line;
    for (size_t i = 0; i < len; ++i) {
      const uint32_t k = rng() % 40;
      line += k < 18 ? 'a' : k < 36 ? 'b' : k == 36 ? 'A' : k == 37 ? 'B' : k == 38 ? 'c' : 'x';
    }
    if (rng() % 3 == 0 && line.size() > 12) {
      // A near miss: the last 'a' too close to the end for the count.
      std::fill(line.end() - 12, line.end(), 'b');
      line[line.size() - 1 - rng() % 12] = 'a';
    }
    s += line;
    if (r + 1 < records || rng() % 2) s += "\n";
  }
  return s;
}

TEST(CompactWalk, EqualsTheWholeAutomatonOnBusyInput) {
  const std::vector<std::vector<std::string>> sets = {
      {"(a|b)*a" + repeated("(a|b)", 6)},
      {"[ab]*a" + repeated("[ab]", 7) + "c?"},
      {"[ab]*b" + repeated("[ab]", 5) + "x|a+c"},
      {".*a" + repeated(".", 5) + "b"},
      {"[^c]*a" + repeated("[^c]", 4), "b*x"},
      {"(a|b)*a" + repeated("[ab]", 4) + "$", "^a+b"},
      {"[ab]*a" + repeated("[ab]", 5) + "@b", "ab"},
      {"((a)|(b))*a" + repeated("(a|b)", 3)},
      // Attempts that run on through line feeds into later records.
      {"[^c]*a" + repeated("[^c]", 5)},
      {"[^x]*b" + repeated("[^x]", 4) + "$", "c[^a]*c"},
  };
  std::mt19937 rng(20261226);
  uint64_t resets = 0, direct = 0, walked = 0;
  for (const auto& texts : sets) {
    auto whole = test::compile_list(texts);
    ASSERT_TRUE(whole) << texts[0];
    ASSERT_EQ(whole->on_demand, nullptr);
    folded_expression_set(whole.get());
    PatternSet whole_ps = automaton_set(whole.get());
    for (size_t cache : {size_t{1}, size_t{4096}, size_t{1} << 20}) {
      set_on_demand_limits(1, cache);
      auto lazy = test::compile_list(texts);
      ExpressionSet* folded = lazy ? folded_expression_set(lazy.get()) : nullptr;
      set_on_demand_limits(0, 0);
      ASSERT_TRUE(lazy && lazy->on_demand && folded && folded->on_demand) << texts[0];
      PatternSet lazy_ps = automaton_set(lazy.get());
      for (int k = 0; k < 12; ++k) {
        const std::string subject = busy_subject(rng);
        Options o;
        o.longest = rng() % 3 != 0;
        o.ignore_case = rng() % 3 == 0;
        o.tags = rng() % 4 == 0;
        o.mode = rng() % 2 ? kScanBuffer : kScanRecord;
        o.all = rng() % 2 == 0;
        ASSERT_EQ(scan(&lazy_ps, subject, o), scan(&whole_ps, subject, o))
            << texts[0] << " on " << ::testing::PrintToString(subject) << " cache " << cache << " longest "
            << o.longest << " -i " << o.ignore_case << " tags " << o.tags << " mode " << o.mode << " all "
            << o.all;
      }
      for (ExpressionSet* s : {lazy.get(), folded})
        if (NodeSetAutomaton* c = s->on_demand->compact()) {
          resets += c->resets();
          direct += c->simulated_bytes();
          walked += c->states();
        }
    }
  }
  // The compact walk did the work, its caches were cleared, and direct
  // steps on node sets took over.
  EXPECT_GT(walked, 0u);
  EXPECT_GT(resets, 100u);
  EXPECT_GT(direct, 10000u);
}

// The set of millions of states on a mebibyte of a/b records: the count a
// direct reading gives (a record matches when an 'a' has 20 bytes after
// it), and the process stays within 64 MiB with the default limits.
TEST(CompactWalk, AnExplodingSetSearchesInBoundedMemory) {
  std::mt19937 rng(1820);
  std::string subject;
  size_t expected = 0, expected_folded = 0;
  while (subject.size() < (1u << 20)) {
    std::string line(63, 'b');
    for (char& c : line) c = "ab"[rng() % 2];
    // Near misses: no 'a' with 20 bytes after it, by one byte or more.
    if (rng() % 4 == 0) std::fill(line.begin(), line.end() - 20 + static_cast<int>(rng() % 3), 'b');
    const bool matches = line.find('a') + 20 < line.size() && line.find('a') != std::string::npos;
    // Some records in upper case: only a search with case ignored finds them.
    const bool upper = rng() % 8 == 0;
    if (upper)
      for (char& c : line) c = static_cast<char>(c - 'a' + 'A');
    expected += matches && !upper;
    expected_folded += matches;
    subject += line + "\n";
  }
  auto set = test::compile_list({"(a|b)*a" + repeated("(a|b)", 20)});
  ASSERT_TRUE(set && set->on_demand);
  ExpressionSet* folded = folded_expression_set(set.get());
  ASSERT_TRUE(folded && folded->on_demand);
  PatternSet ps = automaton_set(set.get());
  for (uint32_t ignore_case : {0u, 1u}) {
    Options o;
    o.ignore_case = ignore_case;
    size_t found = 0;
    for (const std::string& e : scan(&ps, subject, o))
      if (e.rfind("end", 0) != 0) {
        ++found;
        EXPECT_EQ(e.substr(e.find(':'), 3), ":0+") << e;  // '(a|b)*' starts at the record's start
      }
    EXPECT_EQ(found, ignore_case ? expected_folded : expected) << "ignore case " << ignore_case;
    NodeSetAutomaton* c = (ignore_case ? folded : set.get())->on_demand->compact();
    ASSERT_NE(c, nullptr);
    EXPECT_GT(c->states(), 1000u);
    EXPECT_LE(c->memory(), size_t{32} << 20);
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (A sanitizer's shadow memory and quarantine would be counted too.)
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LT(static_cast<size_t>(usage.ru_maxrss) * 1024, size_t{64} << 20);
#endif
}

// The quick count only ever spares a construction that would have failed:
// whichever the budget, a set goes on demand with it exactly when it does
// without it, and its whole automaton is the same.
TEST(CompactWalk, TheQuickCountDecidesAsTheConstructionWould) {
  std::mt19937 rng(4242);
  const char* const atoms[] = {"a", "b", "[ab]", ".", "(a|b)", "[^a]", "c", "^", "$"};
  for (int round = 0; round < 300; ++round) {
    std::string text = test::random_expression(rng, atoms, 6);
    if (rng() % 2) text = "(a|b)*a" + repeated(rng() % 2 ? "[ab]" : ".", static_cast<int>(rng() % 12)) + text;
    for (size_t budget : {size_t{1} << 12, size_t{1} << 16, size_t{1} << 20}) {
      set_on_demand_limits(budget, 0);
      auto quick = test::compile_list({text});
      set_construction_probe(false);
      auto slow = test::compile_list({text});
      set_construction_probe(true);
      set_on_demand_limits(0, 0);
      ASSERT_EQ(quick == nullptr, slow == nullptr) << text;
      if (!quick) continue;  // a malformed expression
      EXPECT_EQ(quick->on_demand != nullptr, slow->on_demand != nullptr) << text << " budget " << budget;
      if (!quick->on_demand && !slow->on_demand) {
        EXPECT_EQ(test::shape(*quick), test::shape(*slow)) << text;
      }
    }
  }
  // And it is sure of the sets that outgrow the default search budget.
  auto big = test::compile_list({"(a|b)*a" + repeated("(a|b)", 16)});
  ASSERT_TRUE(big && big->on_demand);
}

}  // namespace
}  // namespace vornik
