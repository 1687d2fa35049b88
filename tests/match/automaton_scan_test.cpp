// The automaton scanner: leftmost-longest and shortest matching, anchors at
// record boundaries and inside terminators, matched classes, look-ahead,
// ignore case, tags, and the three scan modes over strings and record
// buffers.
#include "match/automaton_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../regex/regex_test_support.h"
#include "input/record_buffer.h"
#include "match/automaton_scan_internal.h"
#include "match/dispatch.h"
#include "platform/stream.h"
#include "regex/compile.h"

namespace vornik {
namespace {

struct Compiled {
  test::SetPtr set;
  PatternSet pattern_set;
  explicit Compiled(const std::vector<std::string>& texts, std::vector<uint32_t> numbers = {})
      : set(test::compile_list(texts, std::move(numbers))) {
    pattern_set.kind = kKindRegex;
    pattern_set.expression_set = set.get();
    pattern_set.engine_type = kEngineAutomaton;
  }
};

struct StringOptions {
  uint32_t longest = 1;
  uint32_t ignore_case = 0;
  uint32_t tags = 0;
  int32_t filter = 0;
};

// "index/length/expression" of the match of the string, or "none".
std::string match_in(Compiled& c, const std::string& text, StringOptions o = {}) {
  MatchRecord* m = match_string(&c.pattern_set, o.longest, o.filter, o.tags,
                                reinterpret_cast<const uint8_t*>(text.c_str()),
                                reinterpret_cast<const uint8_t*>(text.c_str()), o.ignore_case);
  if (!m) return "none";
  return std::to_string(m->match_index) + "/" + std::to_string(m->match_length) + "/" +
         std::to_string(m->expression_number);
}

std::string tag_of(const MatchRecord* m, uint32_t level, uint32_t count) {
  int64_t offset = 0;
  size_t length = 0;
  if (!get_tag(m, level, count, &offset, &length)) return "none";
  return std::to_string(offset) + "+" + std::to_string(length);
}

TEST(AutomatonScan, StringMatches) {
  struct Case {
    std::vector<std::string> texts;
    const char* subject;
    uint32_t longest;
    const char* want;
  } cases[] = {
      {{"abc"}, "xxabcxx", 1, "2/3/1"},
      {{"ab*"}, "abbbc", 1, "0/4/1"},
      {{"ab*"}, "abbbc", 0, "0/1/1"},
      {{"a*"}, "bbb", 1, "none"},  // never the empty string
      {{"a*"}, "baa", 1, "1/2/1"},
      {{"."}, "\n", 1, "none"},
      // An empty string offers no byte, not even its terminating zero.
      {{"."}, "", 1, "none"},
      {{"x|[^a]"}, "", 1, "none"},
      {{"$"}, "", 1, "0/0/1"},
      {{"a*$"}, "", 1, "0/0/1"},
      {{"^a"}, "ba", 1, "none"},
      {{"^"}, "ab", 1, "0/1/1"},   // a start anchor alone reports one byte
      {{"$"}, "ab", 1, "2/0/1"},
      {{"a$"}, "aba", 1, "2/1/1"},
      {{"ab@cd"}, "abcd", 1, "0/2/1"},
      {{"ab@cd"}, "abce", 1, "none"},
      {{"a*@b"}, "aaab", 1, "0/3/1"},
      {{"a*@b"}, "b", 1, "0/1/1"},  // no transition enters the look-ahead state before "b"
      {{"[#abc]x[#ABC]"}, "axA", 1, "0/3/1"},
      {{"[#abc]x[#ABC]"}, "bxB", 1, "0/3/1"},
      {{"[#abc]x[#ABC]"}, "cxC", 1, "0/3/1"},
      {{"[#abc]x[#ABC]"}, "axB", 1, "none"},
      {{"x", "xy"}, "xy", 1, "0/2/2"},
      {{"x", "xy"}, "xy", 0, "0/1/1"},
      {{"[^a]x|[^ab]y"}, "cy", 1, "0/2/1"},
      {{"x.y|x\\nz"}, "x\ny", 1, "none"},
      {{"x.y|x\\nz"}, "x\nz", 1, "0/3/1"},
      {{"[a-c]+"}, "zzcabz", 1, "2/3/1"},
      {{"[!a-c]+"}, "abxyc", 1, "2/2/1"},
      {{"ab|cd"}, "xcdab", 1, "1/2/1"},
      {{"(ab)+c"}, "ababac ababc", 1, "7/5/1"},
  };
  for (const auto& c : cases) {
    Compiled p(c.texts);
    ASSERT_TRUE(p.set) << c.texts[0];
    StringOptions o;
    o.longest = c.longest;
    EXPECT_EQ(match_in(p, c.subject, o), c.want) << c.texts[0] << " on " << c.subject;
  }
}

TEST(AutomatonScan, ExpressionNumbersAndFilter) {
  Compiled p({"x", "xy"}, {5, 7});
  EXPECT_EQ(match_in(p, "xy"), "0/2/7");
  StringOptions shortest;
  shortest.longest = 0;
  EXPECT_EQ(match_in(p, "xy", shortest), "0/1/5");
  StringOptions filtered;
  filtered.filter = 7;
  EXPECT_EQ(match_in(p, "xy", filtered), "0/1/5");
  filtered.filter = 5;
  EXPECT_EQ(match_in(p, "xz", filtered), "none");
}

TEST(AutomatonScan, StartAnchorNeedsTheRecordStart) {
  Compiled p({"^b"});
  std::string text = "ab";
  const uint8_t* base = reinterpret_cast<const uint8_t*>(text.c_str());
  EXPECT_EQ(match_string(&p.pattern_set, 1, 0, 0, base + 1, base, 0), nullptr);
  MatchRecord* m = match_string(&p.pattern_set, 1, 0, 0, base + 1, base + 1, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->match_length, 1u);
}

TEST(AutomatonScan, IgnoreCaseFoldsClassesOnce) {
  Compiled p({"A[B-C]"});
  StringOptions o;
  o.ignore_case = 1;
  EXPECT_EQ(match_in(p, "abc", o), "0/2/1");
  EXPECT_EQ(match_in(p, "Abc", o), "0/2/1");
  EXPECT_EQ(match_in(p, "xAC", o), "1/2/1");
  // Case ignored, the set's case-folded automaton is searched, made once.
  ExpressionSet* folded = folded_expression_set(p.set.get());
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded_expression_set(p.set.get()), folded);
  EXPECT_EQ(folded->folded_texts.size(), 1u);
  EXPECT_TRUE(p.set->folded_texts.empty());
  EXPECT_EQ(match_in(p, "abc"), "none");
  Compiled m({"[#ab]-[#AB]"});
  EXPECT_EQ(match_in(m, "B-b", o), "0/3/1");
  EXPECT_EQ(match_in(m, "B-a", o), "none");
  Compiled n({"[^a]"});
  EXPECT_EQ(match_in(n, "Ab", o), "1/1/1");
}

TEST(AutomatonScan, Tags) {
  StringOptions tags;
  tags.tags = 1;
  {
    Compiled p({"(a)*"});
    ASSERT_EQ(match_in(p, "aaa", tags), "0/3/1");
    EXPECT_EQ(tag_of(match_string(&p.pattern_set, 1, 0, 1, reinterpret_cast<const uint8_t*>("aaa"),
                                  reinterpret_cast<const uint8_t*>("aaa"), 0),
                     1, 1),
              "0+3");
  }
  {
    // Tag 2.2 (b) is dropped when tag 2.1 (a) ends.
    Compiled p({"((a)|(b))*"});
    const uint8_t* s = reinterpret_cast<const uint8_t*>("ba");
    MatchRecord* m = match_string(&p.pattern_set, 1, 0, 1, s, s, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->match_length, 2u);
    EXPECT_TRUE(m->tags_captured);
    EXPECT_EQ(tag_of(m, 1, 1), "0+2");
    EXPECT_EQ(tag_of(m, 2, 1), "1+1");
    EXPECT_EQ(tag_of(m, 2, 2), "none");
    EXPECT_EQ(tag_of(m, 0, 0), "0+2");
  }
  {
    Compiled p({"(a*)b"});
    const uint8_t* s = reinterpret_cast<const uint8_t*>("xb");
    MatchRecord* m = match_string(&p.pattern_set, 1, 0, 1, s, s, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->match_index, 1);
    EXPECT_EQ(tag_of(m, 1, 1), "none");
  }
  {
    // Offsets count from the record start; the tables belong to the
    // expression that matched.
    Compiled p({"(x)", "a(b+)(c)"});
    const uint8_t* s = reinterpret_cast<const uint8_t*>("zzabbc");
    MatchRecord* m = match_string(&p.pattern_set, 1, 0, 1, s, s, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sequence_number, 2);
    EXPECT_EQ(tag_of(m, 1, 1), "3+2");
    EXPECT_EQ(tag_of(m, 1, 2), "5+1");
    // Without tags wanted nothing is captured.
    m = match_string(&p.pattern_set, 1, 0, 0, s, s, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->tags_captured);
    EXPECT_EQ(tag_of(m, 1, 1), "none");
  }
  {
    // A failed attempt that had started a tag leaves no trace.
    Compiled p({"(a)c|b"});
    const uint8_t* s = reinterpret_cast<const uint8_t*>("abc");
    MatchRecord* m = match_string(&p.pattern_set, 1, 0, 1, s, s, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->match_index, 1);
    EXPECT_EQ(m->match_length, 1u);
    EXPECT_EQ(tag_of(m, 1, 1), "none");
  }
}

// A scan file on a small file buffer, read record by record like the
// driver: one match per record, the search resuming at the next record.
struct FileScan {
  std::string path;
  FileBuffer fb;
  RecordBuffer rb;
  Stream* in = nullptr;

  explicit FileScan(const std::string& content, bool crlf = false, size_t capacity = 64) {
    char tmpl[] = "/tmp/vornik-scan-XXXXXX";
    int fd = mkstemp(tmpl);
    path = tmpl;
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
    close(fd);
    fb.data = static_cast<uint8_t*>(std::calloc(capacity + 17, 1));
    fb.capacity = capacity;
    fb.reserve = 16;
    in = Stream::open(path, "rb");
    initialise(&rb, in, nullptr, &fb, 0, crlf ? crlf_finder() : line_feed_finder());
  }
  ~FileScan() {
    if (in) in->close();
    std::free(rb.file_buffer ? rb.file_buffer->data : fb.data);
    unlink(path.c_str());
  }

  // Every match as "record:index:length:text".
  std::vector<std::string> all(Compiled& c, uint32_t mode, uint32_t longest = 1) {
    std::vector<std::string> out;
    if (!next_record(&rb)) return out;
    rb.scan_pos = rb.rec_start;
    for (;;) {
      SearchRequest q;
      q.pattern_set = &c.pattern_set;
      q.longest = longest;
      q.scan_mode = mode;
      MatchRecord m;
      if (!find_next_match(&rb, &q, &m)) break;
      out.push_back(std::to_string(m.first_record_number) + ":" + std::to_string(m.match_index) + ":" +
                    std::to_string(m.match_length) + ":" +
                    std::string(reinterpret_cast<const char*>(rb.buf + m.match_start), m.match_length));
      // The current record holds the match's last byte (an empty match:
      // its position, which may be the end of a record without terminator).
      if (m.match_length) {
        size_t last = m.match_start + m.match_length - 1;
        EXPECT_LE(rb.rec_start, last);
        EXPECT_LT(last, rb.rec_end + rb.term_len);
      } else {
        EXPECT_LE(rb.rec_start, m.match_start);
        EXPECT_LE(m.match_start, rb.rec_end + rb.term_len);
      }
      if (rb.at_eof) break;
      clear_pins(&rb);
      if (!next_record(&rb)) break;
      rb.scan_pos = rb.rec_start;
    }
    return out;
  }
};

using Matches = std::vector<std::string>;

TEST(AutomatonScan, BufferAndRecordOperation) {
  struct Case {
    std::vector<std::string> texts;
    std::string content;
    uint32_t mode;
    Matches want;
  } cases[] = {
      // A match runs across records in buffer operation only; a record's
      // terminator belongs to the record.
      {{"c\\nd"}, "c\nd\n", kScanBuffer, {"1:0:3:c\nd"}},
      {{"c\\nd"}, "c\nd\n", kScanRecord, {}},
      {{"c\\n"}, "c\nd\n", kScanRecord, {"1:0:2:c\n"}},
      // A first record without a match: the search goes on.
      {{"b"}, "a\nb\nab\n", kScanRecord, {"2:0:1:b", "3:1:1:b"}},
      {{"b"}, "a\nb\nab\n", kScanBuffer, {"2:0:1:b", "3:1:1:b"}},
      // Anchored sets skip to the next record at once.
      {{"^b"}, "ab\nb\nbb\n", kScanBuffer, {"2:0:1:b", "3:0:1:b"}},
      {{"^b"}, "ab\nb\nbb\n", kScanRecord, {"2:0:1:b", "3:0:1:b"}},
      {{"b$"}, "bb\nab\nb", kScanBuffer, {"1:1:1:b", "2:1:1:b", "3:0:1:b"}},
      {{"$"}, "ab\n\nc", kScanBuffer, {"1:2:0:", "2:0:0:", "3:1:0:"}},
      {{"."}, std::string("\0\n\n", 3), kScanBuffer, {std::string("1:0:1:\0", 7)}},
      // An attempt still open when the input ends is retried one byte on.
      {{"a[^x]*z|b"}, "ab\nb\n", kScanBuffer, {"1:1:1:b", "2:0:1:b"}},
      // The read-ahead into record 2 does not take the search past it.
      {{"ab|ab\\ncz"}, "ab\ncd\nab\ncz\n", kScanBuffer, {"1:0:2:ab", "3:0:5:ab\ncz"}},
      // Abandoning an attempt at the record end starts again from the start
      // state at its retry position.
      {{"ab\\nz|b"}, "ab\nq\n", kScanRecord, {"1:1:1:b"}},
      {{"ab\\nz|b"}, "ab\nq\n", kScanBuffer, {"1:1:1:b"}},
      // A long record crosses refills of the 64-byte buffer.
      {{"x+y"}, std::string(150, 'x') + "y\nxy\n", kScanBuffer, {"1:0:151:" + std::string(150, 'x') + "y", "2:0:2:xy"}},
  };
  for (const auto& c : cases) {
    Compiled p(c.texts);
    ASSERT_TRUE(p.set);
    FileScan f(c.content);
    EXPECT_EQ(f.all(p, c.mode), c.want) << c.texts[0] << " mode " << c.mode;
  }
}

TEST(AutomatonScan, CarriageReturnLineFeedEndAnchors) {
  struct Case {
    const char* text;
    const char* content;
    Matches want;
  } cases[] = {
      {"a$", "xa\r\nb\r\n", {"1:1:1:a"}},
      // The end anchor also matches inside the terminator.
      {"\\r$", "xa\r\nb\r\n", {"1:2:1:\r", "2:1:1:\r"}},
      // Not at the end: an end anchor is tried again only where the record
      // really ends.
      {"ab..\\rX|a$", "abac\r\n", {}},
      {"ab..\\rX|a$", "abca\r\n", {"1:3:1:a"}},
  };
  for (const auto& c : cases) {
    Compiled p({c.text});
    ASSERT_TRUE(p.set);
    for (uint32_t mode : {kScanBuffer, kScanRecord}) {
      FileScan f(c.content, true);
      EXPECT_EQ(f.all(p, mode), c.want) << c.text << " mode " << mode;
    }
  }
}

TEST(AutomatonScan, CrossRecordMatchKeepsItsFirstRecord) {
  Compiled p({"c\\nd"});
  FileScan f("x\nc\nd\n");
  ASSERT_TRUE(next_record(&f.rb));
  f.rb.scan_pos = f.rb.rec_start;
  SearchRequest q;
  q.pattern_set = &p.pattern_set;
  q.scan_mode = kScanBuffer;
  MatchRecord m;
  ASSERT_NE(find_next_match(&f.rb, &q, &m), nullptr);
  EXPECT_EQ(m.first_record_number, 2u);
  EXPECT_EQ(m.match_index, 0);
  EXPECT_EQ(m.record_start, 2u);
  EXPECT_EQ(m.match_length, 3u);
  EXPECT_EQ(f.rb.record_number, 3u);  // the record of the last byte
}

}  // namespace
}  // namespace vornik

namespace vornik {
namespace {

TEST(AutomatonScan, InputEndingInsideAnAttemptStopsAtTheDataEnd) {
  // The attempt at the last "a" is open when the input ends; its retry
  // position is the end of the data, where nothing more is read, although
  // the any node would accept the zero bytes that follow the data.
  for (uint32_t mode : {kScanBuffer, kScanRecord}) {
    Compiled p({"ab", ".x"});
    FileScan f("xa\nya");
    ASSERT_TRUE(next_record(&f.rb));
    f.rb.scan_pos = f.rb.rec_start;
    SearchRequest q;
    q.pattern_set = &p.pattern_set;
    q.scan_mode = mode;
    MatchRecord m;
    EXPECT_EQ(find_next_match(&f.rb, &q, &m), nullptr) << mode;
    EXPECT_EQ(f.rb.scan_pos, f.rb.data_end) << mode;
    EXPECT_TRUE(f.rb.at_eof) << mode;
  }
}

}  // namespace
}  // namespace vornik

namespace vornik {
namespace {

// After an empty replacement at a record start the search resumes there,
// in the same record: a start anchor must not match a second time (sed's g
// flag and grep -o see one record start per line), while the next record
// starts anew. Held for the accelerated scan, the plain walk and a set built
// on demand, in both scan modes.
TEST(AutomatonScan, StartAnchorNotMatchedWhereASearchResumes) {
  struct Case {
    std::vector<std::string> texts;
    const char* content;
    const char* resumed;  // first match when resuming at record 1's start
    const char* fresh;    // the same position searched as a record start
  } cases[] = {
      {{"^a"}, "aab\naab\n", "2:0:1", "1:0:1"},
      {{"^(a|x)"}, "xa\nxb\n", "2:0:1", "1:0:1"},
      {{"^a*"}, "aab\nb\n", "2:0:1", "1:0:2"},
      // Not anchored as a whole: the rest of the record is still searched.
      {{"^a|b"}, "aab\nb\n", "1:2:1", "1:0:1"},
      // Two expressions of one set, each anchored.
      {{"^a", "^b"}, "ab\nb\n", "2:0:1", "1:0:1"},
      {{"^"}, "ab\nc\n", "2:0:1", "1:0:1"},
  };
  for (int engine = 0; engine < 3; ++engine) {
    if (engine == 2) set_on_demand_limits(1, size_t{1} << 20);
    for (const auto& c : cases) {
      Compiled p(c.texts);
      ASSERT_TRUE(p.set) << c.texts[0];
      if (engine == 2) {
        ASSERT_TRUE(p.set->on_demand) << c.texts[0];
      }
      set_scan_tables(engine != 1);
      for (uint32_t mode : {kScanBuffer, kScanRecord}) {
        for (int resumed = 0; resumed < 2; ++resumed) {
          FileScan f(c.content);
          ASSERT_TRUE(next_record(&f.rb));
          f.rb.scan_pos = f.rb.rec_start;
          SearchRequest q;
          q.pattern_set = &p.pattern_set;
          q.scan_mode = mode;
          q.resumes_after_match = static_cast<uint32_t>(resumed);
          MatchRecord m;
          std::string got = "none";
          if (find_next_match(&f.rb, &q, &m))
            got = std::to_string(m.first_record_number) + ":" + std::to_string(m.match_index) + ":" +
                  std::to_string(m.match_length);
          EXPECT_EQ(got, resumed ? c.resumed : c.fresh)
              << c.texts[0] << " engine " << engine << " mode " << mode << " resumed " << resumed;
        }
      }
    }
    set_scan_tables(true);
    if (engine == 2) set_on_demand_limits(0, 0);
  }
}

}  // namespace
}  // namespace vornik
