// Match output byte for byte: record buffers built by hand over small byte
// arrays, output written to a binary temporary file and read back; the
// counters and the count and total blocks.
#include "output/match_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/record_buffer.h"
#include "platform/stream.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "support/files.h"

namespace vornik {
namespace {

using vornik::test::read_file;

using namespace std::string_literals;

// A temporary file opened as a stream; text() closes it and reads it back.
struct OutFile {
  std::string path;
  Stream* stream = nullptr;
  // mkstemp is used for its unique name: the descriptor is closed at once and the file is opened
  // again by path, so the test goes through Stream::open with the wanted mode.
  explicit OutFile(const char* mode = "wb") {
    // A writable array is needed because mkstemp puts the chosen name over the X characters in
    // place.
    char tmpl[] = "/tmp/vornik-out-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    path = tmpl;
    stream = Stream::open(path, mode);
  }
  // The stream is closed before the file is read, and the pointer is cleared so that the
  // destructor does not close it a second time.
  std::string text() {
    if (stream) stream->close();
    stream = nullptr;
    return read_file(path);
  }
  // A test that hands the stream to code which closes it must set `stream` to null first, or it is
  // closed twice here. The file is removed in either case.
  ~OutFile() {
    if (stream) stream->close();
    unlink(path.c_str());
  }
};

// Scan-file data over a byte array with its records worked out here (line
// feeds, or CR LF pairs in crlf mode), independently of the record buffer.
struct Data {
  // Byte offsets into the content: `end` is one past the last data byte and leaves out the
  // terminator, whose length is `term` (0 for an unterminated last record).
  struct Record {
    size_t start, end, term;
  };
  std::vector<uint8_t> bytes;
  std::vector<Record> records;
  // Points into `bytes`, so it is usable only while this object lives; a copied Data would still
  // point at the bytes of the original.
  RecordBuffer rb;

  explicit Data(const std::string& content, bool crlf = false) : bytes(content.begin(), content.end()) {
    // Zero bytes follow the content, but data_end stays at the content size, so they do not count
    // as data.
    bytes.resize(content.size() + 32, 0);
    size_t start = 0;
    const std::string term = crlf ? "\r\n" : "\n";
    // "one\ntwo\nthree" gives {0,3,1}, {4,7,1} and {8,13,0}. Content that ends in a terminator
    // gets no empty record after it, because start then equals the size and the loop ends.
    while (start < content.size()) {
      size_t t = content.find(term, start);
      if (t == std::string::npos) {
        records.push_back({start, content.size(), 0});
        break;
      }
      records.push_back({start, t, term.size()});
      start = t + term.size();
    }
    rb.buf = bytes.data();
    rb.data_end = content.size();
    rb.crlf_mode = crlf ? 1 : 0;
    rb.terminators = crlf ? crlf_finder() : line_feed_finder();
    rb.file_name = "a.c";
  }

  // Returns a number counted from 1. Terminator bytes belong to the record they end: in "ab\r\ncd"
  // in crlf mode, position 3 is still record 1. A position past the data gives the last record.
  uint32_t record_of(size_t pos) const {
    for (size_t i = 0; i < records.size(); ++i)
      if (pos < records[i].end + records[i].term) return static_cast<uint32_t>(i + 1);
    return static_cast<uint32_t>(records.size());
  }

  // `number` must lie between 1 and the count of records, since it is used as an index without a
  // check.
  void make_current(uint32_t number) {
    const Record& r = records[number - 1];
    rb.rec_start = r.start;
    rb.rec_end = r.end;
    rb.term_len = r.term;
    rb.record_number = number;
  }

  // A match of `length` bytes at `start`; the record holding its last byte
  // becomes current, as after a search.
  MatchRecord match(size_t start, size_t length, uint32_t expression = 1) {
    MatchRecord m;
    uint32_t first = record_of(start);
    m.record_start = records[first - 1].start;
    m.match_start = start;
    // Counted from 0 here; the printed index field shows it plus one.
    m.match_index = static_cast<int64_t>(start - m.record_start);
    m.first_record_number = first;
    m.expression_number = expression;
    m.sequence_number = 1;
    m.match_length = length;
    // A zero-length match has no last byte, and start - 1 would fall in the previous record or
    // wrap round at position 0, so the record of its start is taken instead.
    make_current(length ? record_of(start + length - 1) : first);
    return m;
  }
};

class MatchOutputTest : public ::testing::Test {
 protected:
  // Several tests also call this at the top of a loop over cases, so that settings and counters of
  // one case do not reach the next.
  void SetUp() override {
    run_settings = Settings{};
    run_state.show_file_names = 0;
    run_state.current_output = nullptr;
    run_state.replacement_log = nullptr;
    counters = Counters{};
  }
  void TearDown() override {
    run_settings = Settings{};
    run_state.current_output = nullptr;
    run_state.replacement_log = nullptr;
  }

  // Writes the match lines of each (start, length) match in turn.
  std::string lines(Data& d, std::vector<std::pair<size_t, size_t>> matches, uint32_t expression = 1) {
    OutFile out;
    // The printer is built from the settings as they are now, so a test must set its options
    // before calling lines().
    MatchPrinter printer = match_printer(out.stream, run_state.show_file_names, run_settings);
    for (auto [start, length] : matches) {
      // match() also makes the record of the match's end current in d.rb, so it has to run just
      // before the write for the same match.
      MatchRecord m = d.match(start, length, expression);
      write_match_lines(printer, &m, &d.rb);
    }
    return out.text();
  }
};

const char kTen[] = "r1\nr2\nr3\nr4\nr5\nr6\nseven\neight\nnine\nr10\n";

size_t at(const char* text, const char* what) { return std::string(text).find(what); }

TEST_F(MatchOutputTest, RecordNumberFieldIsBlankFilled) {
  Data d("a\nb\nc\nd\nxyz five\nf\n");
  run_settings.record_numbers = 1;
  // The number takes six places, filled with blanks when the match lies within one record.
  EXPECT_EQ(lines(d, {{at("a\nb\nc\nd\nxyz five\nf\n", "five"), 4}}), "     5R: xyz five\n");
}

TEST_F(MatchOutputTest, MultiRecordMatchIsZeroFilledLineByLine) {
  Data d(kTen);
  run_settings.record_numbers = 1;
  run_settings.expression_numbers = 1;
  size_t from = at(kTen, "ven");  // "ven\neight\nni"
  // The 12 bytes run from offset 20 to 31, inside "nine", yet whole records are printed. The
  // second match lies in one record and gets blanks again, so the fill is chosen for each match,
  // not for the whole run.
  std::string got = lines(d, {{from, 12}, {at(kTen, "r10"), 3}});
  EXPECT_EQ(got,
            "000001E: 000007R: seven\n"
            "000001E: 000008R: eight\n"
            "000001E: 000009R: nine\n"
            "     1E:     10R: r10\n");
}

// Each printer carries its own stream, file-name field and record total:
// printing through one changes nothing for another, nor the record buffer.
TEST_F(MatchOutputTest, PrintersAreIndependentOfEachOtherAndOfTheRecordBuffer) {
  Data d(kTen);
  run_settings.record_numbers = 1;
  run_state.show_file_names = 1;
  OutFile forward_out, backward_out, log_out;
  MatchPrinter forward = match_printer(forward_out.stream, run_state.show_file_names, run_settings);
  MatchPrinter backward = match_printer(backward_out.stream, run_state.show_file_names, run_settings);
  // With a total of 10, record n is shown as 11 - n: record 9 becomes 2 and record 2 becomes 9.
  backward.backward_total = 10;
  MatchPrinter log = match_printer(log_out.stream, 0, run_settings);
  MatchRecord across = d.match(at(kTen, "ven"), 12);  // records 7 to 9
  // Taken after match() has set record 9 as current; the comparisons below must come before the
  // next match() call, which moves the buffer to record 2.
  const RecordBuffer before = d.rb;
  for (MatchPrinter* p : {&forward, &backward, &log}) write_match_lines(*p, &across, &d.rb);
  // One line of the match ending where the caller says, whatever record
  // the buffer holds as current.
  write_match_lines(log, &across, &d.rb, 7, at(kTen, "eight"));
  EXPECT_EQ(d.rb.rec_end, before.rec_end);
  EXPECT_EQ(d.rb.term_len, before.term_len);
  EXPECT_EQ(d.rb.record_number, before.record_number);
  MatchRecord single = d.match(at(kTen, "r2"), 2);
  for (MatchPrinter* p : {&forward, &backward, &log}) write_match_lines(*p, &single, &d.rb);
  EXPECT_EQ(forward_out.text(),
            "a.c:000007R: seven\na.c:000008R: eight\na.c:000009R: nine\na.c:     2R: r2\n");
  // Last record first, numbered from the end of the file's ten records.
  EXPECT_EQ(backward_out.text(),
            "a.c:000002R: nine\na.c:000003R: eight\na.c:000004R: seven\na.c:     9R: r2\n");
  // The fourth line comes from the call with an explicit record number and end: it stops at offset
  // 24, where "eight" begins, and is blank-filled as a single line although the match covers three
  // records.
  EXPECT_EQ(log_out.text(),
            "000007R: seven\n000008R: eight\n000009R: nine\n     7R: seven\n     2R: r2\n");
}

TEST_F(MatchOutputTest, MatchStringOnly) {
  struct Case {
    bool crlf;
    const char* content;
    const char* what;
    size_t length;
    const char* want;
  };
  // The header fields appear once, with the number of the record where the match begins, and one
  // line feed is added after the match string whatever bytes it contains.
  const Case cases[] = {
      {false, kTen, "ven", 12, "     7R: ven\neight\nni\n"},
      {true, "ab\r\ncd\r\nef\r\n", "b", 4, "     1R: b\r\nc\n"},  // the line end is LF
      {false, "xy\n", "y", 1, "     1R: y\n"},
  };
  for (const auto& c : cases) {
    SetUp();
    run_settings.match_string_only = 1;
    run_settings.record_numbers = 1;
    Data d(c.content, c.crlf);
    EXPECT_EQ(lines(d, {{at(c.content, c.what), c.length}}), c.want) << c.content;
  }
}

TEST_F(MatchOutputTest, MatchIndexAndLengthField) {
  const char* text = "abc\nxxabcd\n";
  Data d(text);
  run_settings.match_index = 1;
  // The second match starts at offset 6 in a record that starts at 4, so its index is 2 and is
  // shown as 3.
  EXPECT_EQ(lines(d, {{0, 3}, {6, 4}}), "   1I/  3L: abc\n   3I/  4L: xxabcd\n");

  std::string wide(1100, 'x');
  wide += "\n";
  Data w(wide);
  // An index of four digits widens its field instead of being cut: 1000 is shown as 1001, still
  // with a blank before it.
  EXPECT_EQ(lines(w, {{1000, 100}}), " 1001I/100L: " + wide);
  // The same index and length on every line of a multi-record match.
  Data m(kTen);
  EXPECT_EQ(lines(m, {{at(kTen, "ven"), 7}}), "   3I/  7L: seven\n   3I/  7L: eight\n");
}

TEST_F(MatchOutputTest, FileNameField) {
  struct Case {
    uint32_t force, no_names;
    int32_t show, width;
    const char* name;
    const char* want;
  };
  // The width is a minimum: shorter names are padded before the colon and longer ones are kept
  // whole. no_file_names overrides the show value, and force_file_names overrides both.
  const Case cases[] = {
      {0, 0, 1, 15, "a.c", "a.c            :abc\n"},
      {0, 0, 1, 0, "a.c", "a.c:abc\n"},
      {0, 0, 1, 2, "long.c", "long.c:abc\n"},
      {0, 0, -1, 4, "StdInp", "StdInp:abc\n"},  // standard input alone: -1
      {0, 0, 0, 0, "a.c", "abc\n"},
      {0, 1, 1, 0, "a.c", "abc\n"},
      {1, 0, 0, 5, "a.c", "a.c  :abc\n"},
      {1, 1, 0, 0, "a.c", "a.c:abc\n"},
  };
  for (const auto& c : cases) {
    SetUp();
    run_settings.force_file_names = c.force;
    run_settings.no_file_names = c.no_names;
    run_settings.name_width = c.width;
    run_state.show_file_names = c.show;
    Data d("abc\n");
    d.rb.file_name = c.name;
    // A directory is set to show that match lines print the bare file name; the count blocks, by
    // contrast, put the directory before it.
    d.rb.dir_path = "dir/";
    d.rb.has_dir_path = true;
    EXPECT_EQ(lines(d, {{0, 1}}), c.want) << c.name << " width " << c.width;
  }
}

TEST_F(MatchOutputTest, FieldOrderIsNameExpressionIndexRecord) {
  run_settings.force_file_names = 1;
  run_settings.expression_numbers = 1;
  run_settings.match_index = 1;
  run_settings.record_numbers = 1;
  Data d("q\nhit\n");
  // The name is followed directly by the six-place expression number, while the index and record
  // fields each have one separating blank before their padding.
  EXPECT_EQ(lines(d, {{3, 2}}, 12), "a.c:    12E:    2I/  2L:      2R: hit\n");
}

TEST_F(MatchOutputTest, RecordBytesAreWrittenWhole) {
  // The explicit length keeps the zero bytes; building the string from the literal alone would
  // stop after "a".
  std::string text("a\0b\0key\0\n", 9);
  Data d(text);
  EXPECT_EQ(lines(d, {{4, 3}}), text);
  run_settings.ansi_display = 1;
  EXPECT_EQ(lines(d, {{4, 3}}), "a\0b\0\033[1;32;44mkey\033[0;39;49m\0\n"s);
}

TEST_F(MatchOutputTest, MultiRecordMatchIntoUnterminatedLastRecord) {
  const char* text = "one\ntwo\nthree";
  Data d(text);
  run_settings.record_numbers = 1;
  // The match covers offsets 1 to 8, so it ends on the "t" of "three". That record has no
  // terminator, and its line is still closed with a line feed.
  EXPECT_EQ(lines(d, {{at(text, "ne"), 8}}), "000001R: one\n000002R: two\n000003R: three\n");
}

TEST_F(MatchOutputTest, CrLfRecordsKeepTheirTerminators) {
  const char* text = "ab\r\ncd\r\nef";
  Data d(text, true);
  run_settings.record_numbers = 1;
  // The match ends on the "d" of record 2, so "ef" is not printed, and both lines end in CR LF as
  // in the data.
  EXPECT_EQ(lines(d, {{1, 5}}), "000001R: ab\r\n000002R: cd\r\n");
}

TEST_F(MatchOutputTest, FixedLengthLinesFollowTheRecordLength) {
  // Records of 4 bytes; the line feed inside the first one is data.
  Data d("aa\nabbbbcccc");
  d.rb.fixed_length = 4;
  run_settings.record_numbers = 1;
  // Filled in by hand because Data splits at line feeds and would work out the wrong records. The
  // match covers bytes 2 to 9, and the buffer is set to the third record, bytes 8 to 12, where it
  // ends.
  MatchRecord m;
  m.record_start = 0;
  m.match_start = 2;
  m.match_index = 2;
  m.first_record_number = 1;
  m.match_length = 8;
  m.expression_number = 1;
  d.rb.rec_start = 8;
  d.rb.rec_end = 12;
  d.rb.term_len = 0;
  d.rb.record_number = 3;
  OutFile out;
  MatchPrinter printer = match_printer(out.stream, run_state.show_file_names, run_settings);
  write_match_lines(printer, &m, &d.rb);
  // Fixed-length records have no terminator and none is added, so each header follows directly on
  // the bytes of the previous record.
  EXPECT_EQ(out.text(), "000001R: aa\na000002R: bbbb000003R: cccc");
}

TEST_F(MatchOutputTest, HighlightAtRecordStartAndAcrossThreeRecords) {
  run_settings.ansi_display = 1;
  run_settings.record_numbers = 1;
  const std::string M = "\033[1;32;44m", N = "\033[0;39;49m";
  const char* text = "key rest\nab\ncd\nef\n";
  Data d(text);
  // No normal-text sequence is written before a match that starts its record; the highlight begins
  // right after the header fields.
  EXPECT_EQ(lines(d, {{0, 3}}), "     1R: " + M + "key" + N + " rest\n");
  // "b\ncd\ne": the middle line is wholly highlighted, and the normal-text
  // sequence comes before each following line's header fields.
  EXPECT_EQ(lines(d, {{at(text, "b\ncd"), 6}}),
            "000002R: a" + M + "b\n" + N + "000003R: " + M + "cd\n" + N + "000004R: " + M + "e" + N + "f\n");
}

TEST_F(MatchOutputTest, HighlightWritesEveryByteOnce) {
  // With the colour sequences taken out, highlighted output is the plain
  // output, for matches at every position and of every length in the data.
  const std::string text = "abc\ndef\n\nghij";
  auto strip = [](std::string s) {
    for (const char* seq : {"\033[1;32;44m", "\033[0;39;49m"}) {
      // Both sequences are 10 bytes long, which is the count erased at each place found.
      for (size_t p; (p = s.find(seq)) != std::string::npos;) s.erase(p, 10);
    }
    return s;
  };
  for (size_t start = 0; start < text.size(); ++start) {
    for (size_t length = 0; start + length <= text.size(); ++length) {
      Data d(text);
      run_settings.ansi_display = 0;
      std::string plain = lines(d, {{start, length}});
      run_settings.ansi_display = 1;
      std::string colour = lines(d, {{start, length}});
      ASSERT_EQ(strip(colour), plain) << start << "+" << length;
      // The match string itself follows the first match-string sequence.
      if (length > 0) {
        // The comparison above would pass with the sequences in the wrong place, so this checks
        // that the byte after the first one is where the match starts.
        size_t first_seq = colour.find("\033[1;32;44m");
        ASSERT_NE(first_seq, std::string::npos);
        EXPECT_EQ(colour[first_seq + 10], text[start]) << start << "+" << length;
      }
    }
  }
}

TEST_F(MatchOutputTest, ParsedColoursAreUsed) {
  run_settings.ansi_display = 1;
  std::string m = "\033[5;31;40m", n = "\033[0;33;44m";
  // Only the 10 bytes of each sequence are copied, with no terminating zero; they have the same
  // length as the sequences expected in the other tests.
  std::copy(m.begin(), m.end(), run_settings.match_sequence);
  std::copy(n.begin(), n.end(), run_settings.normal_sequence);
  Data d("xay\n");
  EXPECT_EQ(lines(d, {{1, 1}}), "x" + m + "a" + n + "y\n");
}

// A tag table with entries (code, start offset, length) and the given masks.
TagTable tags(std::vector<TagEntry> entries, std::vector<std::pair<int, uint32_t>> masks) {
  TagTable t;
  t.entries = std::move(entries);
  t.tag_count = static_cast<uint32_t>(t.entries.size());
  // Levels count from 1 and each has its own mask, in which bit 0 stands for count 1, bit 1 for
  // count 2 and so on.
  for (auto [level, mask] : masks) t.level_masks[level - 1] = mask;
  return t;
}

TEST_F(MatchOutputTest, TaggedStrings) {
  const std::string content = "xxab\0cd yy\n"s;
  struct Case {
    bool crlf;
    TagTable table;
    std::string want;
  };
  // A code is level * 32 + count, so 33 is 1.1, 35 is 1.3 and 65 is 2.1. The entry for 2.1 has a
  // length, but its level mask is 0 and it is left out. The printed index is match index + start
  // offset + 1: for "b\0c", 2 + 1 + 1 = 4.
  std::vector<Case> cases;
  // 1.1 "ab", 1.2 "b\0c" (NUL kept), 2.1 not entered, 1.3 length 0.
  cases.push_back({false,
                   tags({{33, 0, 2}, {34, 1, 3}, {65, 0, 4}, {35, 2, 0}}, {{1, 0x7}, {2, 0x0}}),
                   "\t3E.1L.1C->3I/2L: ab\n\t3E.1L.2C->4I/3L: b\0c\n"s});
  cases.push_back({true, tags({{65, 3, 2}}, {{2, 0x1}}), "\t3E.2L.1C->6I/2L: cd\n"});
  // Stored order is kept, whatever the codes.
  cases.push_back({false, tags({{66, 0, 1}, {33, 1, 1}}, {{1, 1}, {2, 2}}),
                   "\t3E.2L.2C->3I/1L: a\n\t3E.1L.1C->4I/1L: b\n"});
  for (auto& c : cases) {
    Data d(content, false);
    // Set after construction, so the record is still found by its line feed; the tagged lines are
    // expected to end in a plain line feed in this mode too.
    d.rb.crlf_mode = c.crlf ? 1 : 0;
    MatchRecord m = d.match(2, 6, 3);
    m.tags_captured = 1;
    m.tag_table = &c.table;
    OutFile out;
    write_tagged_strings(match_printer(out.stream, 0, run_settings), &m, &d.rb);
    EXPECT_EQ(out.text(), c.want);
  }
}

TEST_F(MatchOutputTest, CountMatch) {
  struct Case {
    uint32_t all;
    std::vector<std::pair<uint32_t, uint32_t>> matches;  // first, last record
    uint32_t want_matches, want_records;
  };
  // Every call adds one match, but a record is counted once. For {3,5}, {5,6}, {6,6} the first
  // adds three records, the second only record 6 and the third none, giving 4.
  const Case cases[] = {
      {1, {{4, 4}, {4, 4}}, 2, 1},
      {0, {{4, 4}, {5, 5}}, 2, 2},
      {0, {{7, 9}}, 1, 3},
      {1, {{3, 3}, {3, 5}}, 2, 3},          // reaches beyond the counted record
      {1, {{3, 5}, {5, 6}, {6, 6}}, 3, 4},  // begins in a counted record
      {1, {{2, 2}, {4, 4}, {4, 4}, {6, 7}}, 4, 4},
  };
  for (const auto& c : cases) {
    SetUp();
    run_settings.all_matches = c.all;
    RecordBuffer rb;
    for (auto [first, last] : c.matches) {
      MatchRecord m;
      m.first_record_number = first;
      // count_match takes the last record of the match from the buffer's current record and the
      // first from the match itself.
      rb.record_number = last;
      count_match(counters, run_settings.all_matches != 0, &m, &rb);
    }
    EXPECT_EQ(counters.file_matches, c.want_matches);
    EXPECT_EQ(counters.file_records_matched, c.want_records);
  }
  reset_file_counters(counters);
  EXPECT_EQ(counters.file_matches, 0u);
  EXPECT_EQ(counters.file_records_matched, 0u);
  // The last counted record is a number within one file, so it has to go back to 0 together with
  // the two counts.
  EXPECT_EQ(counters.last_counted_record, 0u);
}

const char kBlock[] = "Match           Count: %6u\nMatching Record Count: %6u\nRecords       Scanned: %6u\n";

std::string block(unsigned a, unsigned b, unsigned c) {
  char buf[200];
  std::snprintf(buf, sizeof buf, kBlock, a, b, c);
  return buf;
}

TEST_F(MatchOutputTest, FileCountsAddToTotalsAndWriteTheBlocks) {
  struct Case {
    uint32_t count_only, per_file, force;
    std::string want;
  };
  // The first case writes nothing, yet the totals checked below still grow. The second spells the
  // block out in full, so the layout does not rest on the block() helper alone.
  const Case cases[] = {
      {0, 0, 0, ""},
      {1, 0, 0, "Match           Count:      3\nMatching Record Count:      2\nRecords       Scanned:     10\n"},
      {0, 1, 1, "dir/a.c\n" + block(3, 2, 10)},
  };
  for (const auto& c : cases) {
    SetUp();
    run_settings.count_only = c.count_only;
    run_settings.per_file_counts = c.per_file;
    run_settings.force_file_names = c.force;
    counters.file_matches = 3;
    counters.file_records_matched = 2;
    // Starts above zero to show that the file's 3 matches are added to the total, giving 103,
    // rather than replacing it.
    counters.total_matches = 100;
    RecordBuffer rb;
    rb.file_name = "a.c";
    rb.dir_path = "dir/";
    rb.has_dir_path = true;
    // The current record number serves as the count of records scanned.
    rb.record_number = 10;
    OutFile out;
    rb.output = out.stream;
    write_file_counts(counters, &rb, run_settings, run_state.show_file_names, run_state.replacement_log,
                      run_state.current_file_name);
    EXPECT_EQ(out.text(), c.want);
    EXPECT_EQ(counters.total_matches, 103u);
    EXPECT_EQ(counters.total_records_matched, 2u);
    EXPECT_EQ(counters.total_records_scanned, 10u);
  }
}

TEST_F(MatchOutputTest, FileCountsInUntranslatedModeAreWrittenAsText) {
  run_settings.per_file_counts = 1;
  run_state.show_file_names = -1;
  counters.file_matches = 1;
  RecordBuffer rb;
  rb.file_name = "StdInp";
  rb.record_number = 4;
  rb.crlf_mode = 1;
  OutFile out("wb");
  rb.output = out.stream;
  write_file_counts(counters, &rb, run_settings, run_state.show_file_names, run_state.replacement_log,
                      run_state.current_file_name);
  // Has to be checked before text(), which closes the stream and clears the pointer.
  EXPECT_TRUE(out.stream->binary()) << "switched back to untranslated";
  out.stream->write("\n", 1);
  // The show value of -1 is enough to print the name, without forcing. The final line feed shows
  // that the stream can still be written after the mode change.
  EXPECT_EQ(out.text(), "StdInp\n" + block(1, 0, 4) + "\n");
}

TEST_F(MatchOutputTest, ReplacementLogGetsNameAndCounts) {
  run_settings.replace = 1;
  counters.file_matches = 2;
  counters.file_records_matched = 2;
  // The log takes its name from here and not from the record buffer, whose file name this test
  // leaves unset; the name is printed although the show value is 0.
  run_state.current_file_name = "src/b.txt";
  OutFile log;
  run_state.replacement_log = log.stream;
  RecordBuffer rb;
  rb.record_number = 7;
  rb.output = nullptr;  // the replacement file is not where the counts go
  write_file_counts(counters, &rb, run_settings, run_state.show_file_names, run_state.replacement_log,
                      run_state.current_file_name);
  // Cleared before text() closes the stream, so that the run state does not keep a pointer to a
  // closed log.
  run_state.replacement_log = nullptr;
  EXPECT_EQ(log.text(), "\nsrc/b.txt\n" + block(2, 2, 7));
}

// `end` is the text after the last line: pending totals are followed by an empty line, run totals
// by nothing.
std::string totals(unsigned a, unsigned b, unsigned c, const char* end) {
  char buf[300];
  std::snprintf(buf, sizeof buf,
                "\nTotal         Matches: %12u\nTotal Records Matched: %12u\nTotal Records Scanned: %12u\n%s", a, b,
                c, end);
  return buf;
}

TEST_F(MatchOutputTest, PendingTotals) {
  OutFile out;
  run_state.current_output = out.stream;
  write_pending_totals(counters, out.stream, false);  // nothing scanned yet: nothing written
  counters.total_matches = 5;
  counters.total_records_matched = 4;
  counters.total_records_scanned = 1234567;
  write_pending_totals(counters, out.stream, false);
  run_state.current_output = nullptr;
  // Exactly one block is expected, which also proves that the first call, made with all totals at
  // zero, wrote nothing.
  EXPECT_EQ(out.text(), totals(5, 4, 1234567, "\n"));
}

TEST_F(MatchOutputTest, PendingTotalsInUntranslatedRunAreText) {
  OutFile out("wb");
  run_state.current_output = out.stream;
  run_settings.untranslated = 1;
  // One scanned record is enough for the block to be written, even with no matches.
  counters.total_records_scanned = 1;
  write_pending_totals(counters, out.stream, run_settings.untranslated != 0);
  EXPECT_TRUE(out.stream->binary());
  run_state.current_output = nullptr;
  EXPECT_EQ(out.text(), totals(0, 0, 1, "\n"));
}

TEST_F(MatchOutputTest, RunTotalsCloseADependentOutput) {
  OutFile out("wb");
  run_state.current_output = out.stream;
  run_settings.run_totals = 1;
  run_settings.untranslated = 1;
  counters.total_matches = 9;
  counters.total_records_matched = 8;
  counters.total_records_scanned = 70;
  write_run_totals(counters, run_state.current_output, run_settings);
  // The call changes the pointer it was given: once the output is closed, the current output falls
  // back to standard output.
  EXPECT_EQ(run_state.current_output, Stream::std_out());
  // Standard output is shared by the whole test process, so it is put back to text mode for the
  // tests that follow.
  Stream::std_out()->set_binary(false);
  out.stream = nullptr;  // closed by write_run_totals
  EXPECT_EQ(read_file(out.path), totals(9, 8, 70, ""));
}

TEST_F(MatchOutputTest, RunTotalsOffWriteNothingAndEndColourGoesToStandardError) {
  OutFile out;
  run_state.current_output = out.stream;
  run_settings.ansi_display = 1;
  // Changes the sequence from 39 to 33 in its first colour, so the text found on standard error
  // shows that the setting is used.
  run_settings.end_sequence[5] = '3';
  counters.total_records_scanned = 3;

  // Anything already buffered must go out before descriptor 2 is redirected, or it would land in
  // the captured file.
  Stream::std_err()->flush();
  int saved = dup(2);
  OutFile err;
  // Only the path of this temporary file is wanted; it is opened again below through stdio to get
  // a descriptor for dup2.
  err.stream->close();
  err.stream = nullptr;
  std::FILE* f = std::fopen(err.path.c_str(), "wb");
  dup2(fileno(f), 2);
  write_run_totals(counters, run_state.current_output, run_settings);
  // Flushed while descriptor 2 still points at the file; after the restore, buffered bytes would
  // go to the real standard error.
  Stream::std_err()->flush();
  dup2(saved, 2);
  close(saved);
  std::fclose(f);

  out.stream = nullptr;  // closed by write_run_totals
  // Records were scanned, but run_totals is off, so the output stays empty.
  EXPECT_EQ(read_file(out.path), "");
  EXPECT_EQ(read_file(err.path), "\033[0;33;49m");
}

}  // namespace
}  // namespace vornik
