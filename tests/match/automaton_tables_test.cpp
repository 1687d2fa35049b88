// The accelerated scan (byte tables, runs of plain transitions, start-byte
// skips) against the plain walk over each state's transitions: on generated
// expression sets and subjects, every match, expression number, tag and
// record position must be the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../regex/regex_test_support.h"
#include "input/record_buffer.h"
#include "match/automaton_scan_internal.h"
#include "match/dispatch.h"
#include "platform/stream.h"

namespace vornik {
namespace {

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
std::vector<std::string> scan_file(PatternSet* ps, const std::string& subject, const Options& o) {
  char tmpl[] = "/tmp/vornik-tables-XXXXXX";
  int fd = mkstemp(tmpl);
  if (write(fd, subject.data(), subject.size()) != static_cast<ssize_t>(subject.size())) std::abort();
  close(fd);
  FileBuffer fb;
  fb.data = static_cast<uint8_t*>(std::calloc(48 + 17, 1));
  fb.capacity = 48;
  fb.reserve = 16;
  RecordBuffer rb;
  Stream* in = Stream::open(tmpl, "rb");
  initialise(&rb, in, nullptr, &fb, 0, o.crlf ? crlf_terminators() : line_feed_terminators());
  std::vector<std::string> out;
  if (next_record(&rb)) {
    rb.scan_pos = rb.rec_start;
    for (int guard = 0; guard < 1000; ++guard) {
      SearchRequest q;
      q.pattern_set = ps;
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
      out.push_back(describe(&m, *ps->expression_set) + " rec" + std::to_string(rb.record_number));
      if (rb.at_eof) break;
      clear_pins(&rb);
      if (!next_record(&rb)) break;
      rb.scan_pos = rb.rec_start;
    }
  }
  in->close();
  std::free(rb.file_buffer && rb.file_buffer->data ? rb.file_buffer->data : fb.data);
  unlink(tmpl);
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
    PatternSet ps;
    ps.kind = kKindRegex;
    ps.expression_set = set.get();
    ps.engine_type = kEngineAutomaton;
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
  PatternSet ps;
  ps.kind = kKindRegex;
  ps.expression_set = set.get();
  ps.engine_type = kEngineAutomaton;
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

}  // namespace
}  // namespace vornik
