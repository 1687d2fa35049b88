// The accelerated scan (byte tables, runs of plain transitions, start-byte
// skips, records passed for want of the required text) against the plain
// walk over each state's transitions: on generated expression sets and
// subjects, every match, expression number, tag and record position must be
// the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../regex/regex_test_support.h"
#include "input/record_buffer.h"
#include "match/automaton_facts.h"
#include "match/automaton_prefilter.h"
#include "match/automaton_record_failure.h"
#include "match/automaton_tables.h"
#include "match/automaton_scan_internal.h"
#include "match/dispatch.h"
#include "platform/stream.h"
#include "regex/syntax_graph.h"
#include "scan_support.h"

namespace vornik {
namespace {

using test::automaton_set;
using test::SubjectFile;

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::string expression() {
    std::string e;
    if (pick(5) == 0) e += "^";
    e += alternatives(2);
    if (pick(6) == 0) e += "@" + sequence(0);
    if (pick(5) == 0) e += "$";
    return e;
  }
  std::string subject() {
    static const std::string bytes("aabbcAB\n\n\r x\0", 14);
    std::string s;
    int n = 1 + pick(90);
    for (int i = 0; i < n; ++i) s += bytes[static_cast<size_t>(pick(static_cast<int>(bytes.size())))];
    return s;
  }
  // Expressions whose every match holds some byte string and that never
  // take a line feed, so that records without the string are passed over.
  std::string literal_expression() {
    static const char* atoms[] = {"a", "b", "c", "A", ".", "[ab]", "[a-c]", "[#ab]", "[#AB]", "x", "\\r",
                                  "ab", "bca", "x"};
    auto seq = [&] {
      std::string q;
      int n = 1 + pick(4);
      for (int i = 0; i < n; ++i) {
        std::string a = atoms[pick(sizeof atoms / sizeof atoms[0])];
        if (pick(4) == 0) a = "(" + a + (pick(2) ? "|" + std::string(atoms[pick(4)]) : "") + ")";
        q += a;
        int c = pick(8);
        if (c == 0) q += "*";
        if (c == 1) q += "+";
        if (c == 2) q += "?";
      }
      return q;
    };
    std::string e;
    if (pick(5) == 0) e += "^";
    e += seq();
    if (pick(3) == 0) e += "|" + seq();
    if (pick(6) == 0) e += "@" + seq();
    if (pick(5) == 0) e += "$";
    return e;
  }
  // Many short records, some holding a given string.
  std::string short_records(bool crlf) {
    static const char bytes[] = "aabbcAB x\r";
    std::string s;
    int n = 1 + pick(30);
    for (int i = 0; i < n; ++i) {
      int len = pick(9);
      for (int k = 0; k < len; ++k) s += bytes[pick(sizeof bytes - 1)];
      if (i + 1 < n || pick(2)) s += crlf ? "\r\n" : "\n";
    }
    return s;
  }
  // A record far longer than the scanner's memory of failed attempts and
  // than the file buffer, whose attempts stay short (blanks end them all).
  std::string long_record() {
    static const char bytes[] = "aabbcx  ";
    std::string s;
    for (int i = 0; i < 40000; ++i) s += bytes[pick(sizeof bytes - 1)];
    return s + "\n";
  }

 private:
  std::string atom(int depth) {
    static const char* atoms[] = {"a", "b", "c", "A", ".", "[ab]", "[a-c]", "[^a]", "[!ab\\n]",
                                  "[#ab]", "[#AB]", "\\n", "\\r", "x"};
    if (depth > 0 && pick(4) == 0) return "(" + alternatives(depth - 1) + ")";
    return atoms[pick(sizeof atoms / sizeof atoms[0])];
  }
  std::string sequence(int depth) {
    std::string s;
    int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) {
      s += atom(depth);
      int c = pick(7);
      if (c == 0) s += "*";
      if (c == 1) s += "+";
      if (c == 2) s += "?";
    }
    return s;
  }
  std::string alternatives(int depth) {
    std::string s = sequence(depth);
    while (pick(3) == 0) s += "|" + sequence(depth);
    return s;
  }
  std::mt19937 rng_;
};

struct Options {
  uint32_t longest, ignore_case, tags, mode;
  bool crlf;
  bool all = false;  // after a match, go on after it in its record, as -a does
};

std::string describe(const MatchRecord* m, const ExpressionSet& set) {
  std::string out = std::to_string(m->first_record_number) + ":" + std::to_string(m->match_index) + "+" +
                    std::to_string(m->match_length) + "#" + std::to_string(m->expression_number);
  if (m->tags_captured && m->tag_table)
    for (const TagEntry& e : m->tag_table->entries) {
      int64_t offset = 0;
      size_t length = 0;
      if (get_tag(m, e.code / 32, e.code % 32, &offset, &length))
        out += " t" + std::to_string(e.code) + "=" + std::to_string(offset) + "+" + std::to_string(length);
    }
  (void)set;
  return out;
}

// Every match of a scan over the subject, searched like the driver does
// (after a match the search goes on at the next record).
std::vector<std::string> scan_file(PatternSet* ps, const std::string& subject, const Options& o,
                                   size_t capacity = 48) {
  SubjectFile file(subject, capacity, o.crlf ? crlf_finder() : line_feed_finder());
  RecordBuffer& rb = file.rb;
  std::vector<std::string> out;
  if (next_record(&rb)) {
    rb.scan_pos = rb.rec_start;
    bool resumed = false;
    for (int guard = 0; guard < 5000; ++guard) {
      SearchRequest q;
      q.pattern_set = ps;
      q.resumes_after_match = resumed ? 1 : 0;
      q.longest = o.longest;
      q.ignore_case = o.ignore_case;
      q.tags_wanted = o.tags;
      q.scan_mode = o.mode;
      MatchRecord m;
      if (!find_next_match(&rb, &q, &m)) {
        // Offsets move with refills, which may fall differently: the end
        // is told from the data end.
        out.push_back("end@-" + std::to_string(rb.data_end - rb.scan_pos) + "/" +
                      std::to_string(rb.record_number));
        break;
      }
      out.push_back(describe(&m, *ps->expression_set) + " rec" + std::to_string(rb.record_number) + " @" +
                    std::to_string(rb.scan_pos - rb.rec_start));
      const size_t match_end = m.match_start + m.match_length;
      resumed = o.all && match_end < rb.rec_end;
      if (resumed) {
        clear_pins(&rb);
        rb.scan_pos = match_end;
        if (m.first_record_number != rb.record_number) {
          rb.rec_start = rb.rec_end = m.record_start;
          rb.term_len = 0;
          rb.record_number = m.first_record_number;
          delimit_again(&rb);
          bool ended = false;
          while (!ended && rb.scan_pos > rb.rec_end) ended = !next_record(&rb);
          if (ended) break;
        }
        continue;
      }
      if (rb.at_eof) break;
      clear_pins(&rb);
      if (!next_record(&rb)) break;
      rb.scan_pos = rb.rec_start;
    }
  }
  return out;
}

std::vector<std::string> scan_strings(PatternSet* ps, const std::string& subject, const Options& o) {
  std::vector<std::string> out;
  std::string text = subject;
  for (char& c : text)
    if (c == 0) c = 'z';
  const uint8_t* base = reinterpret_cast<const uint8_t*>(text.c_str());
  for (size_t start = 0; start < text.size(); start += 7) {
    MatchRecord* m = match_string(ps, o.longest, 0, o.tags, base + start, base + (start % 14 ? 0 : start),
                                  o.ignore_case);
    out.push_back(m ? describe(m, *ps->expression_set) : "none");
  }
  return out;
}

TEST(AutomatonTables, AcceleratedScanEqualsPlainWalk) {
  Generator gen(20261222);
  int compared = 0;
  for (int round = 0; round < 250; ++round) {
    std::vector<std::string> texts;
    int n = 1 + gen.pick(3);
    for (int i = 0; i < n; ++i) texts.push_back(gen.expression());
    std::vector<uint32_t> numbers;
    for (int i = 0; i < n; ++i) numbers.push_back(static_cast<uint32_t>(10 + i));
    auto set = test::compile_list(texts, numbers);
    ASSERT_TRUE(set) << texts[0];
    PatternSet ps = automaton_set(set.get());
    std::string label;
    for (const auto& t : texts) label += "'" + t + "' ";
    for (int k = 0; k < 3; ++k) {
      std::string subject = gen.subject();
      Options o{static_cast<uint32_t>(gen.pick(2)), static_cast<uint32_t>(gen.pick(3) == 0),
                static_cast<uint32_t>(gen.pick(2)), gen.pick(2) ? kScanBuffer : kScanRecord, gen.pick(3) == 0};
      set_scan_tables(false);
      auto plain_file = scan_file(&ps, subject, o);
      auto plain_strings = scan_strings(&ps, subject, o);
      set_scan_tables(true);
      auto fast_file = scan_file(&ps, subject, o);
      auto fast_strings = scan_strings(&ps, subject, o);
      ASSERT_EQ(fast_file, plain_file) << label << "on " << ::testing::PrintToString(subject) << " mode "
                                       << o.mode << " crlf " << o.crlf << " longest " << o.longest
                                       << " ignore case " << o.ignore_case;
      ASSERT_EQ(fast_strings, plain_strings) << label << "on " << ::testing::PrintToString(subject);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 750);
}

TEST(AutomatonTables, LongRecordsEqualPlainWalk) {
  Generator gen(7);
  auto set = test::compile_list({"[ab]+c", "xa?b", "(ab|ba)+x", "b[^ ]*c"});
  ASSERT_TRUE(set);
  PatternSet ps = automaton_set(set.get());
  std::string subject = gen.long_record() + gen.long_record();
  for (uint32_t longest : {0u, 1u}) {
    Options o{longest, 0, 1, kScanBuffer, false};
    set_scan_tables(false);
    auto plain = scan_file(&ps, subject, o);
    set_scan_tables(true);
    auto fast = scan_file(&ps, subject, o);
    EXPECT_EQ(fast, plain);
    // The driver-like loop takes one match in each record.
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].substr(0, 2), "1:");
    EXPECT_EQ(plain[1].substr(0, 2), "2:");
  }
}

// Records that lack the required text are passed without a walk; matches,
// record numbers and where each search leaves the buffer stay those of the
// plain walk, in both operations, with -a style continuation, ignore case,
// tags, anchors, matched classes and look-ahead.
TEST(AutomatonTables, RequiredTextSkipEqualsPlainWalk) {
  Generator gen(4111);
  int with_text = 0, matched = 0;
  const uint64_t passed_before = records_passed_for_text();
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> texts;
    int n = 1 + (gen.pick(4) == 0);
    for (int i = 0; i < n; ++i) texts.push_back(gen.literal_expression());
    auto set = test::compile_list(texts);
    ASSERT_TRUE(set) << texts[0];
    PatternSet ps = automaton_set(set.get());
    std::string label;
    for (const auto& t : texts) label += "'" + t + "' ";
    for (int k = 0; k < 4; ++k) {
      Options o{static_cast<uint32_t>(gen.pick(2)), static_cast<uint32_t>(gen.pick(4) == 0),
                static_cast<uint32_t>(gen.pick(2)), gen.pick(2) ? kScanBuffer : kScanRecord, gen.pick(3) == 0,
                gen.pick(2) == 0};
      if (!required_literal(set.get(), o.ignore_case).empty()) ++with_text;
      std::string subject = gen.short_records(o.crlf);
      set_scan_tables(false);
      auto plain = scan_file(&ps, subject, o);
      set_scan_tables(true);
      auto fast = scan_file(&ps, subject, o);
      ASSERT_EQ(fast, plain) << label << "on " << ::testing::PrintToString(subject) << " mode " << o.mode
                             << " crlf " << o.crlf << " longest " << o.longest << " ignore case "
                             << o.ignore_case << " all " << o.all;
      if (plain.size() > 1) ++matched;
    }
  }
  // The generated sets must exercise the skip, with and without matches.
  EXPECT_GT(with_text, 300);
  EXPECT_GT(matched, 400);
  EXPECT_GT(records_passed_for_text() - passed_before, 2000u);
}

// Sets that take the start anchor pass the records whose first byte cannot
// follow it without trying them (where the other matches begin at rare
// bytes, up to the next of those): on many short records (empty ones among
// them), across refills of small and large buffers, with -a resuming inside
// records, every match and end position is the plain walk's.
TEST(AutomatonTables, AnchoredSetsOnShortRecordsEqualPlainWalk) {
  Generator gen(20261226);
  int anchored = 0;
  const uint64_t passed_before = anchored_records_passed();
  uint64_t passed_unanchored = 0;  // by sets whose matches may also begin elsewhere
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> texts;
    int n = 1 + (gen.pick(3) == 0);
    for (int i = 0; i < n; ++i) {
      std::string t = gen.pick(2) ? gen.expression() : gen.literal_expression();
      texts.push_back(t[0] == '^' ? t : "^" + t);
    }
    std::vector<uint32_t> numbers;
    for (int i = 0; i < n; ++i) numbers.push_back(static_cast<uint32_t>(10 + i));
    auto set = test::compile_list(texts, numbers);
    ASSERT_TRUE(set) << texts[0];
    if (set->anchored) ++anchored;
    PatternSet ps = automaton_set(set.get());
    std::string label;
    for (const auto& t : texts) label += "'" + t + "' ";
    for (int k = 0; k < 3; ++k) {
      Options o{static_cast<uint32_t>(gen.pick(2)), static_cast<uint32_t>(gen.pick(4) == 0),
                static_cast<uint32_t>(gen.pick(2)), gen.pick(2) ? kScanBuffer : kScanRecord, gen.pick(4) == 0,
                gen.pick(2) == 0};
      std::string subject;
      for (int r = 1 + gen.pick(8); r > 0; --r) subject += gen.short_records(o.crlf);
      const size_t capacity = gen.pick(3) == 0 ? 4096 : gen.pick(2) ? 61 : 48;
      set_scan_tables(false);
      auto plain = scan_file(&ps, subject, o, capacity);
      set_scan_tables(true);
      const uint64_t before = anchored_records_passed();
      auto fast = scan_file(&ps, subject, o, capacity);
      if (!set->anchored) passed_unanchored += anchored_records_passed() - before;
      ASSERT_EQ(fast, plain) << label << "on " << ::testing::PrintToString(subject) << " mode " << o.mode
                             << " crlf " << o.crlf << " longest " << o.longest << " ignore case "
                             << o.ignore_case << " all " << o.all << " capacity " << capacity;
    }
  }
  EXPECT_GT(anchored, 200);
  EXPECT_GT(passed_unanchored, 200u) << passed_unanchored;
  EXPECT_GT(anchored_records_passed() - passed_before, 5000u) << anchored_records_passed() - passed_before;
}

// A required text split by a buffer refill, and records longer than the
// buffer on both sides of one that holds the text; texts searched by a rare
// byte at their start or end, and one of frequent letters searched whole.
TEST(AutomatonTables, RequiredTextAcrossRefills) {
  auto two = test::compile_list({"[a-c]*bca", "x(ab)+y"});
  ASSERT_TRUE(two);
  EXPECT_EQ(required_literal(two.get(), false), "");  // two expressions, no shared state
  PatternSet ps;
  ps.kind = kKindRegex;
  ps.engine_type = kEngineAutomaton;
  for (std::string text : {"bca", "tea", "eeq"}) {
    auto one = test::compile_list({"[a-c]*" + text});
    ASSERT_EQ(required_literal(one.get(), false), text);
    // Records 1-30 hold the text less its last byte; 31 is long and
    // without it; 32 holds it after 47 class bytes; 33 holds its start,
    // 34 the text alone, then a long record without.
    std::string subject;
    for (int i = 0; i < 30; ++i) subject += std::string(static_cast<size_t>(i), 'a') + text.substr(0, 2) + "\n";
    subject += std::string(100, 'b') + "\n" + std::string(47, 'c') + "a" + text + std::string(60, 'a') + "\n";
    subject += "a" + text.substr(0, 2) + "\n" + text + "\nab\n" + std::string(200, 'c') + "\n";
    for (ExpressionSet* set : {two.get(), one.get()})
      for (uint32_t mode : {kScanBuffer, kScanRecord})
        for (bool all : {false, true}) {
          ps.expression_set = set;
          Options o{1, 0, 0, mode, false, all};
          set_scan_tables(false);
          const uint64_t before = records_passed_for_text();
          auto plain = scan_file(&ps, subject, o);
          EXPECT_EQ(records_passed_for_text(), before);
          set_scan_tables(true);
          auto fast = scan_file(&ps, subject, o);
          // 31 records before the first match, the long one after it.
          if (set == one.get()) {
            EXPECT_GE(records_passed_for_text() - before, 32u);
          }
          EXPECT_EQ(fast, plain) << text;
          if (set != one.get()) continue;  // the other expression may match elsewhere
          ASSERT_GE(plain.size(), 3u) << text;
          EXPECT_EQ(plain[0].substr(0, 9), "32:0+51#1") << text;
          EXPECT_EQ(plain[1].substr(0, 7), "34:0+3#") << text;
        }
  }
}

// An anchor transition listed before a transition that takes the
// terminator's bytes: inside the terminator the anchor decides, so no byte
// table may be used there.
TEST(AutomatonTables, AnchorsBeforeTerminatorBytes) {
  struct Case {
    const char* expression;
    std::string subject;
  } cases[] = {
      {"a[^b]*$", "xa\nb\n"},   {"a[^b]*$", "a\n\nb"},     {"a[^b]*$", "xa\r\nb\r\n"},
      {"a($|\\nb)", "a\nb\n"},  {"(a$|a\\n)b", "a\nb\n"},  {"(a$|a\\r)\\n", "a\r\nb\r\n"},
      {"xa[^b]*$", "xxa\nab\n"}, {"[^b]+$", "ab\nb\n"},
  };
  int with_match = 0;
  for (const auto& c : cases) {
    auto set = test::compile_list({c.expression});
    ASSERT_TRUE(set) << c.expression;
    PatternSet ps = automaton_set(set.get());
    for (uint32_t mode : {kScanBuffer, kScanRecord})
      for (bool crlf : {false, true})
        for (uint32_t longest : {0u, 1u}) {
          Options o{longest, 0, 0, mode, crlf, true};
          set_scan_tables(false);
          auto plain = scan_file(&ps, c.subject, o);
          set_scan_tables(true);
          auto fast = scan_file(&ps, c.subject, o);
          EXPECT_EQ(fast, plain) << c.expression << " on " << ::testing::PrintToString(c.subject) << " mode "
                                 << mode << " crlf " << crlf << " longest " << longest;
          if (plain.size() > 1) ++with_match;
        }
  }
  // Most cases match (a '$' inside a group is a literal; no attempt
  // backtracks), so the anchor is exercised.
  EXPECT_GE(with_match, 32);
}

// The search for the required text, by its rarest byte or whole, against
// std::string::find on every start of generated subjects.
TEST(AutomatonTables, RequiredTextSearch) {
  std::mt19937 rng(99);
  const std::string bytes("aeeitntbq _\n", 12);
  auto text_of = [&](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += bytes[rng() % bytes.size()];
    return t;
  };
  int found = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = text_of(1 + rng() % 4);
    std::string subject = text_of(rng() % 40);
    for (size_t from = 0; from <= subject.size(); ++from) {
      const uint8_t* base = reinterpret_cast<const uint8_t*>(subject.data());
      const uint8_t* hit = find_required_text(base + from, subject.size() - from, text);
      size_t want = subject.find(text, from);
      ASSERT_EQ(hit ? static_cast<size_t>(hit - base) : std::string::npos, want)
          << ::testing::PrintToString(text) << " in " << ::testing::PrintToString(subject) << " from " << from;
      if (hit) ++found;
    }
  }
  EXPECT_GT(found, 5000);
}

// Start bytes that form one range are skipped eight at a time: bytes just
// outside the range, high bytes and zero bytes around every position.
TEST(AutomatonTables, StartByteRangeEqualsPlainWalk) {
  std::mt19937 rng(314);
  const std::string bytes("@AZ[az \x7f~\x01\x80\xc1\xff\nb", 16);
  int matched = 0;
  for (const char* e : {"[A-Z][a-z]+", "[b-f]x?", "[ -~]y", "[@-Z]", "[A-Z]|[B-Y]z"}) {
    auto set = test::compile_list({e});
    ASSERT_TRUE(set) << e;
    PatternSet ps = automaton_set(set.get());
    for (int round = 0; round < 60; ++round) {
      std::string subject;
      const size_t n = rng() % 70;
      for (size_t i = 0; i < n; ++i) {
        // Long runs of one byte leave whole words without a start byte.
        const char b = bytes[rng() % bytes.size()];
        subject.append(1 + rng() % 12, b);
      }
      Options o{static_cast<uint32_t>(rng() % 2), 0, 0, rng() % 2 ? kScanBuffer : kScanRecord, false,
                rng() % 2 == 0};
      set_scan_tables(false);
      auto plain = scan_file(&ps, subject, o);
      set_scan_tables(true);
      auto fast = scan_file(&ps, subject, o);
      ASSERT_EQ(fast, plain) << e << " on " << ::testing::PrintToString(subject);
      if (plain.size() > 1) ++matched;
    }
  }
  EXPECT_GT(matched, 150);
}

// Sets whose first bytes together are rare: the scan skips to positions
// whose first bytes can begin an attempt that succeeds. Subjects are made
// of near misses (the words less a byte, the words in the other case) and
// the file buffer is small, so that many candidates lie near its end.
TEST(AutomatonTables, StartFilterEqualsPlainWalk) {
  std::mt19937 rng(2612);
  const char* pieces[] = {"foo_", "bar_", "fo", "ba", "_", "FOO_", "x", " ", "\n", "\r\n", "zz", "o_", "oo"};
  struct Case {
    const char* expression;
    bool filtered;  // the filter pays for this set
  } cases[] = {{"(foo|bar)_[a-z]+", true}, {"(fo|ba)[_x]y?", true},   {"[fb]oo_", true},
               {"(foo|bar)_[a-z]+|zz_", true}, {"(foo|bar)$", false}, {"(foo|bar)_@[a-z]", true},
               {"f(o|a)+_", true},          {"x?(foo|bar)_", false}};
  int matched = 0;
  for (const Case& c : cases) {
    auto set = test::compile_list({c.expression});
    ASSERT_TRUE(set) << c.expression;
    if (c.filtered) {
      EXPECT_TRUE(start_filter_usable(set.get(), false)) << c.expression;
    }
    PatternSet ps = automaton_set(set.get());
    for (int round = 0; round < 80; ++round) {
      std::string subject;
      const size_t n = rng() % 40;
      for (size_t i = 0; i < n; ++i) subject += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
      Options o{static_cast<uint32_t>(rng() % 2), static_cast<uint32_t>(rng() % 3 == 0),
                static_cast<uint32_t>(rng() % 2), rng() % 2 ? kScanBuffer : kScanRecord, rng() % 3 == 0,
                rng() % 2 == 0};
      set_scan_tables(false);
      auto plain = scan_file(&ps, subject, o);
      set_scan_tables(true);
      auto fast = scan_file(&ps, subject, o);
      ASSERT_EQ(fast, plain) << c.expression << " on " << ::testing::PrintToString(subject) << " ignore case "
                             << o.ignore_case << " mode " << o.mode;
      if (plain.size() > 1) ++matched;
    }
  }
  EXPECT_GT(matched, 300);
}

// States that loop on all but one or two bytes ('.*', '[^"]*') pass runs of
// those bytes by a byte search: the match ends, the longest match and the
// tags must be those of the step-by-step walk, also where the run meets
// the record end, a zero byte or the buffer's end.
TEST(AutomatonTables, LoopRunsEqualPlainWalk) {
  std::mt19937 rng(77);
  const std::string bytes("aab\"x \0\n\r.", 11);
  int matched = 0;
  for (const char* e : {".*", "a.*b", "\"[^\"]*\"", "[^x]*x", "a(.*)b", "[^a\\n]+", "x.*$", ".+@b"}) {
    auto set = test::compile_list({e});
    ASSERT_TRUE(set) << e;
    PatternSet ps = automaton_set(set.get());
    for (int round = 0; round < 80; ++round) {
      std::string subject;
      const size_t n = rng() % 20;
      for (size_t i = 0; i < n; ++i) subject.append(1 + rng() % 40, bytes[rng() % bytes.size()]);
      Options o{static_cast<uint32_t>(rng() % 2), static_cast<uint32_t>(rng() % 3 == 0),
                static_cast<uint32_t>(rng() % 2), rng() % 2 ? kScanBuffer : kScanRecord, rng() % 3 == 0,
                rng() % 2 == 0};
      set_scan_tables(false);
      auto plain = scan_file(&ps, subject, o);
      set_scan_tables(true);
      auto fast = scan_file(&ps, subject, o);
      ASSERT_EQ(fast, plain) << e << " on " << ::testing::PrintToString(subject) << " longest " << o.longest;
      if (plain.size() > 1) ++matched;
    }
  }
  EXPECT_GT(matched, 150);
}

// Subjects of long runs of one byte (in either case), broken by near
// misses: the run's byte followed by what an expression almost wants, line
// ends inside and between the runs.
std::string run_subject(std::mt19937& rng) {
  static const std::string run_bytes("xxaabq");
  static const std::string breaks("yzb\nc\r aA.X\n");
  std::string s;
  const int parts = 1 + static_cast<int>(rng() % 5);
  for (int i = 0; i < parts; ++i) {
    char c = run_bytes[rng() % run_bytes.size()];
    if (rng() % 4 == 0) c = static_cast<char>(c - 32);  // upper case
    s.append(1 + rng() % 120, c);
    const int misses = static_cast<int>(rng() % 4);
    for (int k = 0; k < misses; ++k) s += breaks[rng() % breaks.size()];
  }
  if (rng() % 2) s += '\n';
  return s;
}

// The marks of positions that can begin a match, made at the first failed
// attempt (so that these small subjects are scanned through them), give
// every match, tag and record position of the plain walk: for the
// expressions that the marks were made for, for anchors, look-ahead,
// matched classes and the line feed that the marks leave to the walk, in
// both operations, with ignore case and with the search going on after
// each match.
TEST(AutomatonTables, StartMarksEqualPlainWalk) {
  std::mt19937 rng(20261225);
  Generator gen(1225);
  std::vector<std::vector<std::string>> sets = {
      {"x+x+y"}, {"x+x+x+y"}, {"a.*(bc|cb)"}, {"ab|bcd"}, {"x+y", "xa"}, {"[ab]+c", "b[^ ]*q"},
      {"(x|a)*a(x|a)(x|a)"}, {"x+$"}, {"^x+y"}, {"x*@y"}, {"[#xa]x+[#xa]"}, {"(x+)(y|z)"}, {"x[^y]*y"},
      {"q\\n?x+y"}, {"X+x*Y"}};
  for (int i = 0; i < 60; ++i) {
    std::vector<std::string> texts;
    const int n = 1 + gen.pick(3);
    for (int k = 0; k < n; ++k) texts.push_back(gen.expression());
    sets.push_back(texts);
  }
  const uint64_t passes_before = start_mark_passes();
  int matched = 0;
  for (const auto& texts : sets) {
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < texts.size(); ++i) numbers.push_back(static_cast<uint32_t>(20 + i));
    auto set = test::compile_list(texts, numbers);
    ASSERT_TRUE(set) << texts[0];
    PatternSet ps = automaton_set(set.get());
    std::string label;
    for (const auto& t : texts) label += "'" + t + "' ";
    for (int round = 0; round < 12; ++round) {
      const std::string subject = run_subject(rng);
      Options o{static_cast<uint32_t>(rng() % 2), static_cast<uint32_t>(rng() % 2),
                static_cast<uint32_t>(rng() % 2), rng() % 2 ? kScanBuffer : kScanRecord, rng() % 4 == 0,
                rng() % 2 == 0};
      set_scan_tables(false);
      auto plain = scan_file(&ps, subject, o);
      auto plain_strings = scan_strings(&ps, subject, o);
      set_scan_tables(true);
      set_start_marks_threshold(0, 0);
      auto marked = scan_file(&ps, subject, o);
      auto marked_strings = scan_strings(&ps, subject, o);
      set_start_marks_threshold(~size_t{0}, 0);
      auto fast = scan_file(&ps, subject, o);
      ASSERT_EQ(marked, plain) << label << "on " << ::testing::PrintToString(subject) << " mode " << o.mode
                               << " crlf " << o.crlf << " longest " << o.longest << " ignore case "
                               << o.ignore_case << " all " << o.all;
      ASSERT_EQ(marked_strings, plain_strings) << label << "on " << ::testing::PrintToString(subject);
      ASSERT_EQ(fast, plain) << label << "on " << ::testing::PrintToString(subject);
      if (plain.size() > 1) ++matched;
    }
  }
  // The comparisons ran through the marks, and found matches.
  EXPECT_GT(start_mark_passes() - passes_before, 500u);
  EXPECT_GT(matched, 200);
}

// Subjects large enough that the prefilter is chosen from what they hold:
// long records of runs of one byte (either case) with near misses, so that
// one text every match holds is everywhere and another nowhere, or both
// turn up only in the near misses. The scan through the text chosen from
// the data finds what the plain walk finds.
TEST(AutomatonTables, TextChosenFromTheDataEqualsPlainWalk) {
  std::mt19937 rng(20261226);
  const std::vector<std::vector<std::string>> sets = {
      {"x+x+x+y"}, {"x+x+x+x+y"}, {"xx+x+y"}, {"a+x+x+y"}, {"x+a+ab"}, {"the.*(qqqz|xxxw)"},
      {"x+x+y", "b+b+bq"}, {"(xa)+x+y"}, {"X+x+x+Y"}, {"x[ab]+x+y"}, {"(xxaby|axxqz|the)"},
      {"x+(xab|bax)|a+(xqq|qqz)"}, {"xxxw", "ax+qqqz", "thex"}};
  static const char* const misses[] = {"y", "xy", "xxy", "Y", "qqqz", "xxxw", "ab", "bq", "the", "\n", "a"};
  int matched = 0;
  for (const auto& texts : sets) {
    auto set = test::compile_list(texts);
    ASSERT_TRUE(set) << texts[0];
    PatternSet ps = automaton_set(set.get());
    for (int round = 0; round < 6; ++round) {
      std::string subject;
      const char run = "xxaAX"[rng() % 5];
      while (subject.size() < 20000) {
        subject.append(rng() % 400, run);
        if (rng() % 2 == 0) subject += misses[rng() % (sizeof misses / sizeof misses[0])];
        if (rng() % 3 == 0) subject += '\n';
      }
      for (uint32_t ignore_case : {0u, 1u}) {
        Options o{static_cast<uint32_t>(rng() % 2), ignore_case, 0, rng() % 2 ? kScanBuffer : kScanRecord, false,
                  rng() % 2 == 0};
        set_scan_tables(false);
        auto plain = scan_file(&ps, subject, o, 1u << 16);
        set_scan_tables(true);
        // A fresh set each time: the choice is made once per set, at its first search.
        auto fresh = test::compile_list(texts);
        PatternSet fresh_ps = automaton_set(fresh.get());
        auto fast = scan_file(&fresh_ps, subject, o, 1u << 16);
        ASSERT_EQ(fast, plain) << texts[0] << " run of " << run << " longest " << o.longest << " ignore case "
                               << ignore_case << " mode " << o.mode << " all " << o.all;
        if (plain.size() > 1) ++matched;
      }
    }
  }
  EXPECT_GT(matched, 40);
}

// A text that a match can only hold just before its record's end ('ing$'):
// in records ending with a line feed alone it is searched with the line
// feed after it. Copies inside records, at the end of a last record
// without line feed, before a carriage return, and records that end with
// CR LF (where the line feed alone does not end them) give the plain walk's
// matches.
TEST(AutomatonTables, TextAtTheRecordEndEqualsPlainWalk) {
  std::mt19937 rng(1226);
  const std::vector<std::vector<std::string>> sets = {
      {"ing$"}, {"[a-c]*ing$"}, {"x+ing$"}, {"(ab|ba)ing$"}, {"in?g$"}, {"ing$", "^ab"}, {"g$"}, {"IN[#ab]G$"},
      {"ing@$"}, {"ing\\$$"}, {"ing(x|$)"}, {".*ing$"}, {"(ing)+$"}, {"(a|ing)+$"}, {"i(ng|n)$"}};
  static const char* const pieces[] = {"ing", "ING", "in", "ng", "g", "a", "b", "x", "  ", "\r", "ingx", "abing"};
  const uint64_t passed_before = records_passed_for_text();
  int matched = 0;
  for (const auto& texts : sets) {
    auto set = test::compile_list(texts);
    ASSERT_TRUE(set) << texts[0];
    PatternSet ps = automaton_set(set.get());
    for (int round = 0; round < 40; ++round) {
      std::string subject;
      const size_t records = 1 + rng() % 40;
      for (size_t r = 0; r < records; ++r) {
        for (size_t k = rng() % 6; k > 0; --k) subject += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        if (r + 1 < records || rng() % 2) subject += rng() % 5 == 0 ? "\r\n" : "\n";
      }
      Options o{static_cast<uint32_t>(rng() % 2), static_cast<uint32_t>(rng() % 3 == 0), 0,
                rng() % 2 ? kScanBuffer : kScanRecord, rng() % 4 == 0, rng() % 2 == 0};
      set_scan_tables(false);
      auto plain = scan_file(&ps, subject, o);
      set_scan_tables(true);
      auto fast = scan_file(&ps, subject, o);
      ASSERT_EQ(fast, plain) << texts[0] << " on " << ::testing::PrintToString(subject) << " mode " << o.mode
                             << " crlf " << o.crlf << " longest " << o.longest << " ignore case " << o.ignore_case
                             << " all " << o.all;
      if (plain.size() > 1) ++matched;
    }
  }
  EXPECT_GT(matched, 150);
  EXPECT_GT(records_passed_for_text() - passed_before, 1000u);
}

// Sets whose every match holds two texts ('ab.*cd'): a record that holds
// the one searched for but not the other is passed; records with one, both
// or neither, in either case and in either order, give the plain walk's
// matches, also when the search resumes after a match in its record.
TEST(AutomatonTables, RecordsWithoutTheOtherTextEqualPlainWalk) {
  std::mt19937 rng(777);
  const std::vector<std::string> sets = {"ab.*cd", "x+ab[a-c]*cd", "ab(x|y)cd", "qq.*ab.*cd", "c+d.*ab", "AB.*cd"};
  static const char* const pieces[] = {"ab", "cd", "AB", "CD", "a", "b", "c", "d", "x", "y", "qq", " ", "dc", "ba"};
  const uint64_t passed_before = records_passed_for_text();
  int matched = 0;
  for (const std::string& e : sets) {
    auto set = test::compile_list({e});
    ASSERT_TRUE(set) << e;
    PatternSet ps = automaton_set(set.get());
    for (int round = 0; round < 60; ++round) {
      std::string subject;
      for (size_t r = 0, records = 1 + rng() % 40; r < records; ++r) {
        for (size_t k = rng() % 10; k > 0; --k) subject += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        if (r + 1 < records || rng() % 2) subject += '\n';
      }
      Options o{static_cast<uint32_t>(rng() % 2), static_cast<uint32_t>(rng() % 3 == 0), 0,
                rng() % 2 ? kScanBuffer : kScanRecord, rng() % 4 == 0, rng() % 2 == 0};
      set_scan_tables(false);
      auto plain = scan_file(&ps, subject, o);
      set_scan_tables(true);
      auto fast = scan_file(&ps, subject, o);
      ASSERT_EQ(fast, plain) << e << " on " << ::testing::PrintToString(subject) << " mode " << o.mode << " crlf "
                             << o.crlf << " longest " << o.longest << " ignore case " << o.ignore_case << " all "
                             << o.all;
      if (plain.size() > 1) ++matched;
    }
  }
  EXPECT_GT(matched, 100);
  EXPECT_GT(records_passed_for_text() - passed_before, 2000u);
}

// Sets whose failed attempt rules out the rest of its record ('.*the.*ing')
// and some that look alike but whose later attempts can still match: the
// judgement, then the scan, which passes the rest of a record after a
// failed attempt, against the plain walk on records with near misses.
TEST(AutomatonTables, FailureEndingTheRecordEqualsPlainWalk) {
  struct Judged {
    const char* expression;
    bool ends;
  } judged[] = {
      {".*the.*ing", true}, {".*a", true}, {".*(ab|ba)", true}, {".*a.*b", true}, {".*x+y", true},
      {"the.*ing", false},      // a later attempt may begin at a later "the"
      {".*[a-z]x", true},
      {"[a-z]*x", false},       // a class does not take every byte: the attempt may fail inside
      {".*a[^x]*b", false},     // the negated class takes the line feed
      {"^.*ab", false},         // anchors are not judged
      {".*a$", false},
      {".*ab|q", false},        // "q" alone matches after a failed attempt's start
      {".*(a|ab)c", true},
  };
  for (const auto& j : judged) {
    auto set = test::compile_list({j.expression});
    ASSERT_TRUE(set) << j.expression;
    for (int mode : {0, 1}) {
      ExpressionSet* s = set.get();
      if (mode)
        if (ExpressionSet* folded = folded_expression_set(s)) s = folded;
      EXPECT_EQ(scan::failure_ends_record(scan::cache_of(s), s, mode, 0), j.ends) << j.expression << " mode " << mode;
    }
  }
  // The judgement follows the expression filter: with the matches of 'q'
  // ignored, what is left is '.*ab' alone.
  {
    auto two = test::compile_list({".*ab", "q"});
    ASSERT_TRUE(two);
    EXPECT_FALSE(scan::failure_ends_record(scan::cache_of(two.get()), two.get(), 0, 0));
    EXPECT_TRUE(scan::failure_ends_record(scan::cache_of(two.get()), two.get(), 0, 2));
    EXPECT_FALSE(scan::failure_ends_record(scan::cache_of(two.get()), two.get(), 0, 1));
    PatternSet ps = automaton_set(two.get());
    const std::string subject = "xqaxb\nqab\nq\naqbqab\nbbqqq\n";
    for (int32_t filter : {0, 1, 2}) {
      std::vector<std::string> runs[2];
      for (int tables = 0; tables < 2; ++tables) {
        set_scan_tables(tables == 1);
        SubjectFile file(subject, 48, line_feed_finder());
        RecordBuffer& rb = file.rb;
        ASSERT_TRUE(next_record(&rb));
        rb.scan_pos = rb.rec_start;
        SearchRequest q;
        q.pattern_set = &ps;
        q.longest = 1;
        q.scan_mode = kScanBuffer;
        q.expression_filter = filter;
        MatchRecord m;
        while (find_next_match(&rb, &q, &m)) {
          runs[tables].push_back(describe(&m, *two));
          clear_pins(&rb);
          if (rb.at_eof || !next_record(&rb)) break;
          rb.scan_pos = rb.rec_start;
        }
      }
      set_scan_tables(true);
      EXPECT_EQ(runs[1], runs[0]) << "filter " << filter;
      EXPECT_FALSE(runs[0].empty()) << "filter " << filter;
    }
  }
  std::mt19937 rng(903);
  static const char* const pieces[] = {"the", "ing", "th", "in", "a", "b", "ab", "ba", "x", "y", "xy", "c", " ", "T", "ING", "\r", "q"};
  // And generated sets after '.*', many of which the judgement passes.
  std::vector<std::string> expressions;
  for (const auto& j : judged) expressions.push_back(j.expression);
  static const char* const atoms[] = {"a", "b", "x", "y", "th", "ing", ".", "[ab]", "[^a]", "(a|xy)", "T"};
  int ending = 0;
  for (int i = 0; i < 40; ++i) {
    expressions.push_back(".*(" + test::random_expression(rng, atoms, 1000) + ")");
    auto set = test::compile_list({expressions.back()});
    ASSERT_TRUE(set) << expressions.back();
    ending += scan::failure_ends_record(scan::cache_of(set.get()), set.get(), 0, 0);
  }
  EXPECT_GT(ending, 10);
  int matched = 0;
  for (const std::string& e : expressions) {
    auto set = test::compile_list({e});
    PatternSet ps = automaton_set(set.get());
    for (int round = 0; round < 40; ++round) {
      std::string subject;
      for (size_t r = 0, records = 1 + rng() % 30; r < records; ++r) {
        for (size_t k = rng() % (rng() % 8 == 0 ? 400 : 8); k > 0; --k)
          subject += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        if (r + 1 < records || rng() % 2) subject += '\n';
      }
      Options o{static_cast<uint32_t>(rng() % 2), static_cast<uint32_t>(rng() % 3 == 0), static_cast<uint32_t>(rng() % 2),
                rng() % 2 ? kScanBuffer : kScanRecord, false, rng() % 2 == 0};
      set_scan_tables(false);
      auto plain = scan_file(&ps, subject, o);
      set_scan_tables(true);
      auto fast = scan_file(&ps, subject, o);
      ASSERT_EQ(fast, plain) << e << " on " << ::testing::PrintToString(subject) << " mode " << o.mode
                             << " longest " << o.longest << " ignore case " << o.ignore_case << " all " << o.all;
      if (plain.size() > 1) ++matched;
    }
  }
  EXPECT_GT(matched, 600);
}

// Every match of a search that goes on after each match in its record and
// replaces it first, as -a with -r does: texts of another length move what
// follows, texts of the same length change only the match, and the marks
// that one search leaves for the next must hold after neither.
std::vector<std::string> replace_all(PatternSet* ps, const std::string& subject, uint32_t mode,
                                     std::mt19937& rng) {
  SubjectFile file(subject, 48, line_feed_finder());
  RecordBuffer& rb = file.rb;
  std::vector<std::string> out;
  std::mt19937 texts(rng());
  if (!next_record(&rb)) return out;
  rb.scan_pos = rb.rec_start;
  for (int guard = 0; guard < 2000; ++guard) {
    SearchRequest q;
    q.pattern_set = ps;
    q.longest = 1;
    q.scan_mode = mode;
    MatchRecord m;
    if (!find_next_match(&rb, &q, &m)) break;
    out.push_back(describe(&m, *ps->expression_set));
    static const char* replacements[] = {"", "b", "q", "ab", "xxq"};
    const std::string r = replacements[texts() % 5];
    clear_pins(&rb);
    const size_t at = replace_bytes(&rb, m.match_start, m.match_length, reinterpret_cast<const uint8_t*>(r.data()),
                                    r.size());
    const size_t resume = at + r.size();
    if (m.first_record_number == rb.record_number && resume < rb.rec_end) {
      rb.scan_pos = resume;
      continue;
    }
    if (rb.at_eof || !next_record(&rb)) break;
    rb.scan_pos = rb.rec_start;
  }
  return out;
}

TEST(AutomatonTables, StartMarksHoldAcrossReplacements) {
  std::mt19937 rng(42);
  int matches = 0;
  for (const char* e : {"a[^\\n]*q|b", "b.*q|ab", "x+x+y|a", "a.*(bq|qb)|x"}) {
    auto set = test::compile_list({e});
    ASSERT_TRUE(set) << e;
    PatternSet ps = automaton_set(set.get());
    for (int round = 0; round < 20; ++round) {
      std::string subject;
      for (int i = 0; i < 3; ++i) {
        for (int k = static_cast<int>(rng() % 200); k > 0; --k) subject += rng() % 2 ? "ab" : "x";
        if (rng() % 3 == 0) subject += 'q';
        subject += rng() % 2 ? "y\n" : "\n";
      }
      for (uint32_t mode : {kScanBuffer, kScanRecord}) {
        const uint32_t seed = static_cast<uint32_t>(rng());
        std::mt19937 a(seed), b(seed);
        set_scan_tables(false);
        auto plain = replace_all(&ps, subject, mode, a);
        set_scan_tables(true);
        set_start_marks_threshold(0, 0);
        auto marked = replace_all(&ps, subject, mode, b);
        set_start_marks_threshold(~size_t{0}, 0);
        ASSERT_EQ(marked, plain) << e << " on " << ::testing::PrintToString(subject) << " mode " << mode;
        matches += static_cast<int>(plain.size());
      }
    }
  }
  EXPECT_GT(matches, 1000);
}

// No attempt is begun again at every byte: 'x+x+y' over a run of a million
// x's, which each attempt would walk to its end, and its relatives take a
// few walks over the data, not one per byte.
TEST(AutomatonTables, LongRunsTakeLinearWork) {
  struct Case {
    const char* expression;
    std::string subject;
    size_t matches;  // records with a match, searched as the driver does
  };
  const std::string run(1u << 20, 'x');
  std::string prose;
  while (prose.size() < (1u << 20)) prose += "the quick brown fox jumps over the lazy dog qqq xxx ";
  std::string short_runs;
  for (int i = 0; i < 10; ++i) short_runs += std::string(100000, 'x') + "\n";
  const std::vector<Case> cases = {
      {"x+x+y", run + "\n", 0},
      {"x+x+y", run, 0},
      {"x+x+y", run + "y\n", 1},
      {"x+x+y", run + "\n" + run + "xy\n", 1},
      {"X+x+Y", run + "\n", 0},
      {"x+x+x+y", short_runs, 0},
      {"the.*(qqqz|xxxw)", prose + "\n", 0},
      {"the.*(qqqz|xxxw)", prose + "xxxw\n", 1},
  };
  for (const Case& c : cases) {
    auto set = test::compile_list({c.expression});
    ASSERT_TRUE(set) << c.expression;
    PatternSet ps = automaton_set(set.get());
    for (uint32_t mode : {kScanBuffer, kScanRecord})
      for (uint32_t ignore_case : {0u, 1u}) {
        Options o{1, ignore_case, 0, mode, false};
        const uint64_t before = attempt_bytes_walked();
        SubjectFile file(c.subject, 1u << 16, line_feed_finder());
        size_t found = 0;
        RecordBuffer& rb = file.rb;
        if (next_record(&rb)) {
          rb.scan_pos = rb.rec_start;
          SearchRequest q;
          q.pattern_set = &ps;
          q.longest = o.longest;
          q.ignore_case = o.ignore_case;
          q.scan_mode = o.mode;
          MatchRecord m;
          while (find_next_match(&rb, &q, &m)) {
            ++found;
            clear_pins(&rb);
            if (rb.at_eof || !next_record(&rb)) break;
            rb.scan_pos = rb.rec_start;
          }
        }
        const uint64_t walked = attempt_bytes_walked() - before;
        EXPECT_EQ(found, c.matches) << c.expression;
        EXPECT_LE(walked, 4 * c.subject.size() + 65536)
            << c.expression << " mode " << mode << " ignore case " << ignore_case;
      }
  }
}

// A match described without its expression number and tags.
std::string positions_only(const std::string& e) {
  const size_t hash = e.find('#');
  if (hash == std::string::npos) return e;
  const size_t space = e.find(" rec", hash);
  return e.substr(0, hash) + (space == std::string::npos ? "" : e.substr(space));
}

// A set built on demand (forced here by a search budget of one byte) is
// searched by the plain walk over states made as the scan reaches them:
// matches, tags and positions are those of the whole automaton, also when
// the cache is so small that it is cleared at nearly every new state.
// Matched classes are left out: what pairs their bytes is the order of a
// state's transitions, which the construction takes from the first path
// that reached the state, and on demand that path is the scan's.
TEST(OnDemandScan, EqualsTheWholeAutomaton) {
  Generator gen(20261225);
  uint64_t resets = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> texts;
    int n = 1 + gen.pick(3);
    while (texts.size() < static_cast<size_t>(n)) {
      std::string t = gen.pick(3) ? gen.expression() : gen.literal_expression();
      if (t.find("[#") == std::string::npos) texts.push_back(t);
    }
    std::vector<uint32_t> numbers;
    for (int i = 0; i < n; ++i) numbers.push_back(static_cast<uint32_t>(10 + i));
    auto whole = test::compile_list(texts, numbers);
    ASSERT_TRUE(whole);
    folded_expression_set(whole.get());
    const size_t cache = gen.pick(2) ? 1 : size_t{1} << 20;
    set_on_demand_limits(1, cache);
    auto lazy = test::compile_list(texts, numbers);
    ExpressionSet* lazy_folded = lazy ? folded_expression_set(lazy.get()) : nullptr;
    set_on_demand_limits(0, 0);
    ASSERT_TRUE(lazy && lazy->on_demand && lazy_folded && lazy_folded->on_demand);
    EXPECT_EQ(lazy->anchored, whole->anchored);
    PatternSet whole_ps = automaton_set(whole.get());
    PatternSet lazy_ps = automaton_set(lazy.get());
    std::string label;
    for (const auto& t : texts) label += "'" + t + "' ";
    for (int k = 0; k < 3; ++k) {
      std::string subject = gen.pick(4) ? gen.subject() : gen.short_records(gen.pick(2));
      Options o{static_cast<uint32_t>(gen.pick(2)), static_cast<uint32_t>(gen.pick(3) == 0),
                static_cast<uint32_t>(gen.pick(2)), gen.pick(2) ? kScanBuffer : kScanRecord, gen.pick(3) == 0,
                gen.pick(2) == 0};
      set_scan_tables(gen.pick(2) == 0);
      auto expected = scan_file(&whole_ps, subject, o);
      auto expected_strings = scan_strings(&whole_ps, subject, o);
      set_scan_tables(true);
      auto got = scan_file(&lazy_ps, subject, o);
      auto got_strings = scan_strings(&lazy_ps, subject, o);
      if (n > 1) {
        for (auto* list : {&expected, &expected_strings, &got, &got_strings})
          for (std::string& e : *list) e = positions_only(e);
      }
      ASSERT_EQ(got, expected)
          << label << "on " << ::testing::PrintToString(subject) << " cache " << cache << " mode " << o.mode
          << " crlf " << o.crlf << " longest " << o.longest << " ignore case " << o.ignore_case << " all "
          << o.all;
      ASSERT_EQ(got_strings, expected_strings)
          << label << "on " << ::testing::PrintToString(subject) << " cache " << cache;
    }
    resets += lazy->on_demand->resets() + lazy_folded->on_demand->resets();
  }
  // The small caches were cleared mid-search, many times.
  EXPECT_GT(resets, 1000u);
}

// An expression whose whole automaton has millions of states searches a
// mebibyte of a/b records in a cache held to a small bound, which is
// cleared again and again, with the count a direct reading of the
// expression gives: a record matches when an 'a' has 20 bytes after it.
TEST(OnDemandScan, AnExplodingSetSearchesInBoundedMemory) {
  std::mt19937 rng(18);
  std::string subject;
  size_t expected = 0;
  while (subject.size() < (1u << 20)) {
    std::string line(5 + rng() % 120, 'b');
    for (char& c : line)
      if (rng() % 8 == 0) c = 'a';
    // Near misses: the first 'a' close to the record's end.
    if (rng() % 4 == 0 && line.size() > 24) std::fill(line.begin(), line.end() - 24, 'b');
    const size_t first_a = line.find('a');
    if (first_a != std::string::npos && first_a + 20 < line.size()) ++expected;
    subject += line + "\n";
  }
  // Small enough that the compact states are cleared too.
  constexpr size_t kLimit = size_t{1} << 16;
  set_on_demand_limits(0, kLimit);
  std::string text = "(a|b)*a";
  for (int i = 0; i < 20; ++i) text += "(a|b)";
  auto set = test::compile_list({text});
  ASSERT_TRUE(set);
  ASSERT_NE(set->on_demand, nullptr);
  ExpressionSet* folded = folded_expression_set(set.get());
  set_on_demand_limits(0, 0);
  ASSERT_TRUE(folded && folded->on_demand);
  PatternSet ps = automaton_set(set.get());
  for (uint32_t ignore_case : {0u, 1u}) {
    SubjectFile file(subject, 1u << 16, line_feed_finder());
    RecordBuffer& rb = file.rb;
    size_t found = 0;
    if (next_record(&rb)) {
      rb.scan_pos = rb.rec_start;
      SearchRequest q;
      q.pattern_set = &ps;
      q.longest = 1;
      q.ignore_case = ignore_case;
      q.scan_mode = kScanRecord;
      MatchRecord m;
      while (find_next_match(&rb, &q, &m)) {
        ++found;
        EXPECT_EQ(m.match_index, 0);  // '(a|b)*' takes the whole record
        clear_pins(&rb);
        if (rb.at_eof || !next_record(&rb)) break;
        rb.scan_pos = rb.rec_start;
      }
    }
    EXPECT_EQ(found, expected) << "ignore case " << ignore_case;
    LazyAutomaton* a = (ignore_case ? folded : set.get())->on_demand;
    EXPECT_GT(a->resets(), 10u);
    // The cache is cleared before it grows past its limit by more than one
    // state's transitions.
    EXPECT_LE(a->memory(), kLimit + 65536);
    EXPECT_LE(a->most_states() * sizeof(State), kLimit);
  }
}

}  // namespace
}  // namespace vornik
