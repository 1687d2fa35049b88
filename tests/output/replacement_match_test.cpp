// Replacing matches in a scan file's buffer: the choice of the replacement,
// record actions, the From>/To> log lines, the match record afterwards, and
// whole files written through a small buffer so that read boundaries and
// buffer growth fall inside records and replacements.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/record_buffer.h"
#include "output/replacement.h"
#include "patterns/pattern_input.h"
#include "platform/stream.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "support/files.h"

namespace vornik {
namespace {

using vornik::test::read_file;
using vornik::test::write_file;

ReplacementEntry literal(uint32_t expression_number, const std::string& text) {
  ReplacementEntry e;
  e.expression_number = expression_number;
  e.replacement = text;
  e.has_replacement = true;
  return e;
}

ReplacementEntry defaulted(uint32_t expression_number, uint32_t default_number) {
  ReplacementEntry e;
  e.expression_number = expression_number;
  e.default_number = default_number;
  return e;
}

ReplacementEntry action(uint32_t expression_number, uint32_t record_action) {
  ReplacementEntry e;
  e.expression_number = expression_number;
  e.record_action = record_action;
  return e;
}

// A match of expression 1 (sequence number 1) of `length` bytes at
// `match_start`, in the record that starts at `record_start`.
MatchRecord match_at(size_t record_start, size_t match_start, size_t length, uint32_t first_record) {
  MatchRecord m;
  m.record_start = record_start;
  m.match_start = match_start;
  m.match_index = static_cast<int64_t>(match_start - record_start);
  m.match_length = length;
  m.first_record_number = first_record;
  m.expression_number = 1;
  m.sequence_number = 1;
  return m;
}

// A scan file in a fresh directory, read through a record buffer whose file
// buffer holds `capacity` bytes, written through to "out.rpl", with the
// replacement log in "log.txt" (text mode, as the real log).
class ReplaceMatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vornik_replace_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    saved_input_ = pattern_input;
    saved_state_ = run_state;
    saved_settings_ = run_settings;
    pattern_input = PatternInput();
    run_settings = Settings();
    run_state.show_file_names = 1;  // the log never shows file names
  }
  void TearDown() override {
    reset();
    pattern_input = saved_input_;
    run_state = saved_state_;
    run_settings = saved_settings_;
    ASSERT_EQ(::chdir(old_cwd_), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Closes the files of one case, so that the next case starts afresh.
  void reset() {
    if (rb_.input) rb_.input->close();
    if (rb_.output) rb_.output->close();
    if (run_state.replacement_log) run_state.replacement_log->close();
    run_state.replacement_log = nullptr;
    std::free(fb_.data);
    fb_ = FileBuffer();
    rb_ = RecordBuffer();
    matches_ = 0;
  }

  void open(const std::string& data, size_t capacity = 4096, bool with_log = true) {
    write_file("scan.txt", data);
    fb_.capacity = capacity;
    fb_.reserve = 8;
    fb_.data = static_cast<uint8_t*>(std::calloc(capacity + fb_.reserve + 1, 1));
    ASSERT_NE(fb_.data, nullptr);
    Stream* in = Stream::open("scan.txt", "rb");
    Stream* out = Stream::open("out.rpl", "wb");
    ASSERT_TRUE(in && out);
    initialise(&rb_, in, out, &fb_, 0, line_feed_finder());
    rb_.write_through = true;
    if (with_log) run_state.replacement_log = Stream::open("log.txt", "w");
  }

  // The driver's loop, reduced to a literal search for `needle` within each
  // record: every match (or, without all_matches, the first of a record) is
  // handed to replace_match, and the search resumes after the inserted text.
  void replace_all(const std::string& needle, bool all_matches, uint32_t expression_number = 1,
                   int32_t sequence_number = 1) {
    MatchPrinter log = log_printer(run_state.replacement_log, run_settings);
    if (!next_record(&rb_)) return;
    rb_.scan_pos = rb_.rec_start;
    for (;;) {
      const void* hit = nullptr;
      if (rb_.scan_pos <= rb_.rec_end)
        hit = memmem(rb_.buf + rb_.scan_pos, rb_.rec_end - rb_.scan_pos, needle.data(),
                     needle.size());
      if (hit) {
        MatchRecord m =
            match_at(rb_.rec_start, static_cast<size_t>(static_cast<const uint8_t*>(hit) - rb_.buf),
                     needle.size(), rb_.record_number);
        m.expression_number = expression_number;
        m.sequence_number = sequence_number;
        replace_match(&m, &rb_, log);
        ++matches_;
        size_t end = m.match_start + m.match_length;
        if (all_matches && end < rb_.rec_end) {
          rb_.scan_pos = end;
          continue;
        }
      }
      if (!next_record(&rb_)) break;
      rb_.scan_pos = rb_.rec_start;
    }
  }

  // Writes what is still buffered or unread, and gives back the
  // replacement file.
  std::string finish() {
    for (;;) {
      rb_.scan_pos = rb_.rec_start = rb_.rec_end = rb_.data_end;
      rb_.term_len = 0;
      compact(&rb_);
      if (fill(&rb_) == 0) break;
    }
    EXPECT_TRUE(rb_.output->close());
    rb_.output = nullptr;
    return read_file("out.rpl");
  }

  std::string log() {
    run_state.replacement_log->flush();
    return read_file("log.txt");
  }

  // One match of `matched` in the single record `record`: replaced, with
  // the match record as it was returned.
  MatchRecord replace_one(const std::string& record, const std::string& matched,
                          uint32_t expression_number = 1) {
    open(record);
    EXPECT_TRUE(next_record(&rb_));
    MatchRecord m = match_at(rb_.rec_start, record.find(matched), matched.size(), rb_.record_number);
    m.expression_number = expression_number;
    replace(&m);
    return m;
  }

  // Replaces the match, logged to the replacement log when it is open.
  void replace(MatchRecord* m) {
    MatchPrinter log = log_printer(run_state.replacement_log, run_settings);
    replace_match(m, &rb_, log);
  }

  std::string dir_;
  char old_cwd_[4096];
  FileBuffer fb_;
  RecordBuffer rb_;
  int matches_ = 0;
  PatternInput saved_input_;
  RunState saved_state_;
  Settings saved_settings_;
};

TEST_F(ReplaceMatchTest, ChoiceOfTheReplacement) {
  struct Case {
    const char* name;
    std::vector<ReplacementEntry> table;
    bool has_table;
    std::vector<std::string> defaults;
    uint32_t expression_number;
    const char* expected;
  };
  const Case cases[] = {
      {"no replacement settings", {}, false, {}, 1, "xxyy\n"},
      {"literal", {literal(1, "[$$0]")}, true, {}, 1, "xx[aabbb]yy\n"},
      {"default string", {defaulted(1, 2)}, true, {"X", "Y"}, 1, "xxYyy\n"},
      {"literal wins over the default", {[] {
                                           ReplacementEntry e = literal(1, "L");
                                           e.default_number = 1;
                                           return e;
                                         }()},
       true, {"D"}, 1, "xxLyy\n"},
      {"default 0 is the empty text", {defaulted(1, 0)}, true, {"D"}, 1, "xxyy\n"},
      {"default beyond the strings is the empty text", {defaulted(1, 3)}, true, {"D"}, 1,
       "xxyy\n"},
      {"another expression's entry is not used", {literal(7, "L")}, true, {}, 1, "xxyy\n"},
  };
  for (const Case& c : cases) {
    pattern_input.replacement_table = c.table;
    pattern_input.has_replacement_table = c.has_table;
    pattern_input.default_strings = c.defaults;
    MatchRecord m = replace_one("xxaabbbyy\n", "aabbb", c.expression_number);
    std::string expected = c.expected;
    EXPECT_EQ(finish(), expected) << c.name;
    // The match now describes the inserted text (the data may have moved:
    // offsets from its record).
    EXPECT_EQ(m.match_start - m.record_start, 2u) << c.name;
    EXPECT_EQ(m.match_index, 2) << c.name;
    EXPECT_EQ(m.match_length, expected.size() - 5) << c.name;
    reset();
  }
}

TEST_F(ReplaceMatchTest, LogShowsTheRecordBeforeAndAfter) {
  pattern_input.replacement_table = {literal(3, "<$$0>")};
  pattern_input.has_replacement_table = true;
  MatchRecord m = replace_one("one two\n", "two", 3);
  EXPECT_EQ(m.match_length, 5u);
  EXPECT_EQ(log(),
            "      1R: From> one two\n"
            "      3E:   To> one <two>\n");
  EXPECT_EQ(finish(), "one <two>\n");
}

TEST_F(ReplaceMatchTest, RecordActions) {
  struct Case {
    uint32_t action;
    const char* expected_file;
    const char* expected_log_to;
  };
  const Case cases[] = {
      {1, "first\nthird\n", "Deleted Record"},
      {2, "first\n\nthird\n", "Nulled Record"},
  };
  for (const Case& c : cases) {
    pattern_input.replacement_table = {action(1, c.action)};
    pattern_input.has_replacement_table = true;
    open("first\nsecond\nthird\n");
    replace_all("con", false);
    EXPECT_EQ(matches_, 1);
    EXPECT_EQ(finish(), c.expected_file) << c.action;
    EXPECT_EQ(log(), std::string("      2R: From> second\n      1E:   To> ") + c.expected_log_to +
                         "\n")
        << c.action;
    reset();
  }
}

TEST_F(ReplaceMatchTest, DeletingEveryRecordKeepsTheRecordCount) {
  pattern_input.replacement_table = {action(1, 1)};
  pattern_input.has_replacement_table = true;
  open("ax\nb\nax\nax\nc", 8);
  replace_all("a", false);
  EXPECT_EQ(matches_, 3);
  EXPECT_EQ(rb_.record_number, 5u);
  EXPECT_EQ(finish(), "b\nc");
  std::string l = log();
  EXPECT_NE(l.find("      4R: From> ax\n"), std::string::npos) << l;
}

// Every match of a file as the search loop hands them over.
TEST_F(ReplaceMatchTest, ReplacingTheMatchesOfAFile) {
  struct Case {
    const char* name;
    const char* replacement;  // of expression 1, sequence number 1
    const char* input;
    const char* needle;
    bool all_matches;
    int32_t sequence_number;
    bool with_log;
    const char* expected;
  };
  const Case cases[] = {
      {"a sequence number outside the table replaces by nothing", "L", "ab ab\n", "ab", true, 2, true,
       " \n"},
      {"without a log the replacement is still made", "Z", "aXa\n", "X", true, 1, false, "aZa\n"},
      {"first match of each record only", "-", "a a a\nb\na a\n", "a", false, 1, true,
       "- a a\nb\n- a\n"},
  };
  for (const Case& c : cases) {
    pattern_input.replacement_table = {literal(1, c.replacement)};
    pattern_input.has_replacement_table = true;
    open(c.input, 4096, c.with_log);
    replace_all(c.needle, c.all_matches, 1, c.sequence_number);
    EXPECT_EQ(finish(), c.expected) << c.name;
    reset();
  }
}

// Growing and shrinking replacements through a buffer of 16 bytes: every
// read boundary falls somewhere inside a record or a replacement, and
// replacements longer than the whole buffer make it grow. Nothing of the
// scan file may be lost or doubled.
TEST_F(ReplaceMatchTest, WholeFileThroughASmallBuffer) {
  struct Case {
    const char* replacement;
    const char* expanded;  // the replacement text of one match
  };
  const std::string long_text(5000, 'L');
  const Case cases[] = {
      {"", ""},
      {"b", "b"},
      {"[$$0]", "[ab]"},
      {"<$$0$$0$$0$$0$$0$$0$$0$$0$$0$$0$$0$$0>", "<abababababababababababab>"},
      {long_text.c_str(), long_text.c_str()},
  };
  std::string input;
  for (int i = 0; i < 300; ++i) input += "line " + std::to_string(i) + " ab x ab\n";
  input += "ab";  // a last record without terminator, matched at its end
  for (const Case& c : cases) {
    pattern_input.replacement_table = {literal(1, c.replacement)};
    pattern_input.has_replacement_table = true;
    open(input, 16);
    replace_all("ab", true);
    std::string expected = input;
    for (size_t p = 0; (p = expected.find("ab", p)) != std::string::npos;
         p += std::strlen(c.expanded)) {
      expected.replace(p, 2, c.expanded);
    }
    EXPECT_EQ(matches_, 601) << c.replacement;
    std::string out = finish();
    EXPECT_EQ(out.size(), expected.size()) << c.replacement;
    EXPECT_TRUE(out == expected) << c.replacement;
    reset();
  }
}

// The buffer holds 32 data bytes and is full; a replacement that grows the
// data past the reserve makes replace_bytes write out and discard what was
// consumed. The match record must follow the data it describes.
TEST_F(ReplaceMatchTest, MatchRecordFollowsTheDataWhenTheBufferIsFlushed) {
  pattern_input.replacement_table = {literal(1, "0123456789ABCDEF")};
  pattern_input.has_replacement_table = true;
  const std::string filler = "0123456789012345678\n";
  open("ab\nrecord X\n" + filler + "tail\n", 32);
  ASSERT_TRUE(next_record(&rb_));
  ASSERT_TRUE(next_record(&rb_));
  ASSERT_EQ(rb_.rec_start, 3u);
  MatchRecord m = match_at(3, 10, 1, 2);
  ASSERT_EQ(rb_.buf[m.match_start], 'X');
  rb_.scan_pos = 11;
  replace(&m);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rb_.buf + m.record_start), 7), "record ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rb_.buf + m.match_start), m.match_length),
            "0123456789ABCDEF");
  EXPECT_EQ(m.match_index, 7);
  EXPECT_EQ(log(),
            "      2R: From> record X\n"
            "      1E:   To> record 0123456789ABCDEF\n");
  EXPECT_EQ(finish(), "ab\nrecord 0123456789ABCDEF\n" + filler + "tail\n");
}

// As above, for a match that began in the record before the current one:
// neither its record nor its text may be written out early. When an engine
// still holds all four pinned positions after the match, they keep their
// meaning, moved with the data.
TEST_F(ReplaceMatchTest, AMatchAcrossRecordsSurvivesTheFlush) {
  const std::string filler = "012345678901234567890\n";
  const size_t pins[4] = {11, 9, 12, 10};
  for (bool pinned : {false, true}) {
    pattern_input.replacement_table = {literal(1, "<$$0>0123456789")};
    pattern_input.has_replacement_table = true;
    open("p\nxxab\ncdyy\n" + filler + "tail", 32);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(next_record(&rb_));
    ASSERT_EQ(rb_.rec_start, 7u);
    if (pinned)
      for (int i = 0; i < 4; ++i) rb_.pinned[i] = pins[i];
    MatchRecord m = match_at(2, 4, 5, 2);  // "ab\ncd"
    rb_.scan_pos = 9;
    replace(&m);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rb_.buf + m.record_start), 2), "xx") << pinned;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rb_.buf + m.match_start), m.match_length),
              "<ab\ncd>0123456789")
        << pinned;
    if (pinned) {
      // Two bytes ("p\n") were written out; the data after the match moved
      // up by the 12 bytes the replacement added.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(rb_.pinned[i], pins[i] - 2 + 12) << i;
      EXPECT_EQ(m.record_start, 0u);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(rb_.buf + rb_.pinned[1]), 2), "yy");
      clear_pins(&rb_);
    }
    EXPECT_EQ(finish(), "p\nxx<ab\ncd>0123456789yy\n" + filler + "tail") << pinned;
    reset();
  }
}

TEST_F(ReplaceMatchTest, AMatchThatSwallowsTheTerminatorJoinsTheRecords) {
  pattern_input.replacement_table = {literal(1, "+")};
  pattern_input.has_replacement_table = true;
  open("ab\ncd\nef\n");
  ASSERT_TRUE(next_record(&rb_));
  MatchRecord m = match_at(0, 1, 3, 1);  // "b\nc"
  rb_.scan_pos = 4;
  replace(&m);
  // The record that was current now ends after the inserted text, without
  // a terminator, and the next record is the rest of the joined line.
  EXPECT_EQ(rb_.rec_end - m.record_start, 2u);
  EXPECT_EQ(rb_.rec_start, m.record_start);
  EXPECT_EQ(rb_.term_len, 0u);
  ASSERT_TRUE(next_record(&rb_));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rb_.buf + rb_.rec_start), rb_.rec_end - rb_.rec_start),
            "d");
  ASSERT_TRUE(next_record(&rb_));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rb_.buf + rb_.rec_start), rb_.rec_end - rb_.rec_start),
            "ef");
  EXPECT_EQ(finish(), "a+d\nef\n");
}

}  // namespace
}  // namespace vornik
