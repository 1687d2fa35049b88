// Record delimiting, refills, growth and in-place edits of the record buffer.
#include "input/record_buffer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "run/messages.h"

namespace vornik {
namespace {

struct Fixture {
  std::string path;
  FileBuffer fb;
  RecordBuffer rb;
  Stream* in = nullptr;

  Fixture(const std::string& content, const char* mode = "rb", size_t capacity = 64, size_t reserve = 16) {
    char tmpl[] = "/tmp/vornik-rb-XXXXXX";
    int fd = mkstemp(tmpl);
    path = tmpl;
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
    close(fd);
    fb.data = static_cast<uint8_t*>(std::calloc(capacity + reserve + 1, 1));
    fb.capacity = capacity;
    fb.reserve = reserve;
    in = Stream::open(path, mode);
    initialise(&rb, in, nullptr, &fb, 0, line_feed_finder());
  }
  ~Fixture() {
    if (in) in->close();
    std::free(fb.data);
    unlink(path.c_str());
  }
  std::string record() const {
    return std::string(reinterpret_cast<const char*>(rb.buf + rb.rec_start), rb.rec_end - rb.rec_start);
  }
  // Every record as "text|terminator length".
  std::vector<std::string> all_records() {
    std::vector<std::string> out;
    while (next_record(&rb)) {
      rb.scan_pos = rb.rec_start;
      out.push_back(record() + "|" + std::to_string(rb.term_len));
    }
    return out;
  }
};

using Records = std::vector<std::string>;

TEST(RecordBuffer, DelimitsLineFeedRecords) {
  struct Case {
    const char* content;
    Records want;
  } cases[] = {
      {"", {}},
      {"abc", {"abc|0"}},
      {"abc\n", {"abc|1"}},
      {"abc\n\nx", {"abc|1", "|1", "x|0"}},
      {"\n", {"|1"}},
  };
  for (const auto& c : cases) {
    Fixture f(c.content);
    EXPECT_EQ(f.all_records(), c.want) << c.content;
    EXPECT_TRUE(f.rb.at_eof);
  }
}

TEST(RecordBuffer, EmptyFileYieldsRecordNumberZero) {
  Fixture f("");
  EXPECT_FALSE(next_record(&f.rb));
  EXPECT_EQ(f.rb.record_number, 0u);
}

TEST(RecordBuffer, TextModeDropsCarriageReturnsAndFinalCtrlZ) {
  Fixture f("ab\r\ncd\r\nx\r\x1a", "r");
  EXPECT_EQ(f.all_records(), (Records{"ab|1", "cd|1", "x\r|0"}));
}

TEST(RecordBuffer, UntranslatedRecordsEndWithThePair) {
  Fixture f("ab\r\ncd\nef\r\n", "rb");
  f.rb.terminators = crlf_finder();
  EXPECT_EQ(f.all_records(), (Records{"ab|2", "cd\nef|2"}));
}

TEST(RecordBuffer, PairSplitAcrossReadsIsStillATerminator) {
  // With a capacity of 4 the pair's halves arrive in different reads.
  std::string content = "abc\r\nxyz\r\n";
  Fixture f(content, "rb", 4, 0);
  f.rb.terminators = crlf_finder();
  EXPECT_EQ(f.all_records(), (Records{"abc|2", "xyz|2"}));
}

// The records of `text` as the pair rule makes them: each ends at the first
// terminator after its start; a last piece without one is a record too.
Records reference_records(const std::string& text, const std::string& terminator) {
  Records out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t t = text.find(terminator, at);
    if (t == std::string::npos) {
      out.push_back(text.substr(at) + "|0");
      break;
    }
    out.push_back(text.substr(at, t - at) + "|" + std::to_string(terminator.size()));
    at = t + terminator.size();
  }
  return out;
}

// Every read boundary against pairs, lone CRs and empty records: the pair
// split across two reads, a CR that ends a read with or without its LF in
// the next one, a CR that ends the file, empty records and an empty last
// record; untranslated with the pair as terminator, and translated with
// the line feed.
TEST(RecordBuffer, ReadBoundariesNeverSplitOrInventATerminator) {
  const char* texts[] = {"a\r",         "a\r\n",        "a\rb\r\n",  "\r\n\r\n",      "ab\r\n\r",
                         "\r\r\n\r",     "x\r\ny\r\r\n\n", "\n\r\n\n", "abc\r\n\r\n\r\n", "\r",
                         "abcdefg\r\n", "a\n\r\nb\r"};
  for (const char* text : texts) {
    for (size_t capacity = 1; capacity <= 9; ++capacity) {
      SCOPED_TRACE(std::string("text ") + ::testing::PrintToString(std::string(text)) + " capacity " +
                   std::to_string(capacity));
      Fixture raw(text, "rb", capacity, 0);
      raw.rb.terminators = crlf_finder();
      EXPECT_EQ(raw.all_records(), reference_records(text, "\r\n"));
      // Text mode delivers each pair as a line feed, a lone CR as it is.
      std::string translated;
      for (size_t i = 0; text[i]; ++i)
        if (!(text[i] == '\r' && text[i + 1] == '\n')) translated += text[i];
      Fixture cooked(text, "r", capacity, 0);
      EXPECT_EQ(cooked.all_records(), reference_records(translated, "\n"));
    }
  }
}

// A record as long as its file (-U on a file of line feeds) is held whole,
// but a file whose size is known does not double the buffer past it.
TEST(RecordBuffer, ARecordAsLongAsItsFileTakesNoMoreRoomThanTheFile) {
  std::string content;
  while (content.size() < 300000) content += "line of text\n";
  for (uint32_t listed_size : {static_cast<uint32_t>(content.size()), 0u}) {
    Fixture f(content, "rb", 64, 16);
    f.rb.terminators = crlf_finder();
    f.rb.file_size = listed_size;
    ASSERT_EQ(f.all_records(), Records{content + "|0"});
    EXPECT_GE(f.fb.capacity, content.size());
    if (listed_size) {
      EXPECT_LE(f.fb.capacity, content.size() + (size_t{1} << 16));
    }
  }
}

TEST(RecordBuffer, FixedLengthRecords) {
  Fixture f(std::string(200, 'x'), "rb", 64, 16);
  f.rb.fixed_length = 80;
  Records r = f.all_records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], std::string(80, 'x') + "|0");
  EXPECT_EQ(r[1], std::string(80, 'x') + "|0");
  EXPECT_EQ(r[2], std::string(40, 'x') + "|0");
}

TEST(RecordBuffer, RecordLongerThanCapacityGrowsTheBuffer) {
  std::string line(1000, 'a');
  Fixture f(line + "\nshort\n", "rb", 16, 4);
  EXPECT_EQ(f.all_records(), (Records{line + "|1", "short|1"}));
  EXPECT_GE(f.fb.capacity, 1000u);
}

TEST(RecordBuffer, GrowthDoublesWithinTheBudget) {
  struct Case {
    size_t capacity, needed, reserve, budget, want;
  } cases[] = {
      {64, 65, 16, 1000, 128},
      {64, 500, 16, 1000, 500},   // more than doubling asks for
      {600, 601, 16, 1000, 983},  // doubling cut at the budget
      {983, 983, 16, 1000, 983},
      {983, 984, 16, 1000, 0},    // nothing fits
      {64, 65, 16, 17, 0},
      {64, 65, 16, 0, 0},
      {SIZE_MAX / 2 + 8, SIZE_MAX / 2 + 9, 16, SIZE_MAX, SIZE_MAX - 17},  // no overflow
  };
  for (const Case& c : cases)
    EXPECT_EQ(grown_capacity(c.capacity, c.needed, c.reserve, c.budget), c.want)
        << c.capacity << " " << c.needed << " " << c.budget;
  EXPECT_GT(file_buffer_budget(), size_t{0});
  EXPECT_LE(file_buffer_budget(), size_t{4} << 30);
}

TEST(RecordBuffer, ARecordWithinTheBudgetIsScannedWhole) {
  std::string line(3000, 'a');
  Fixture f(line + "\nshort\n", "rb", 16, 4);
  set_file_buffer_budget(8192);
  EXPECT_EQ(f.all_records(), (Records{line + "|1", "short|1"}));
  EXPECT_LE(f.fb.capacity + f.fb.reserve + 1, 8192u);
  set_file_buffer_budget(0);
}

// 'vornik abc < /dev/zero': one endless record on standard input.
[[noreturn]] void scan_endless_standard_input() {
  install_allocation_handler();
  set_file_buffer_budget(size_t{1} << 20);
  int zero = open("/dev/zero", O_RDONLY);
  if (zero < 0 || dup2(zero, 0) != 0) _exit(3);
  FileBuffer fb;
  fb.data = static_cast<uint8_t*>(std::calloc(64 + 16 + 1, 1));
  fb.capacity = 64;
  fb.reserve = 16;
  RecordBuffer rb;
  initialise(&rb, Stream::std_in(), nullptr, &fb, 0, line_feed_finder());
  while (next_record(&rb)) rb.scan_pos = rb.rec_start;
  _exit(0);
}

TEST(RecordBuffer, AnEndlessRecordEndsTheRunAtTheBudget) {
  EXPECT_EXIT(scan_endless_standard_input(), ::testing::ExitedWithCode(500 & 0xFF), "");
}

TEST(RecordBuffer, UpperCaseConvertsEveryByteAfterANul) {
  std::string content("ab\0cd\n", 6);
  Fixture f(content);
  f.rb.upper_case = true;
  ASSERT_TRUE(next_record(&f.rb));
  EXPECT_EQ(f.record(), std::string("AB\0CD", 5));
}

TEST(RecordBuffer, RefillKeepsPinnedDataAndMovesPositions) {
  std::string content;
  for (int i = 0; i < 40; ++i) content += "line" + std::to_string(i) + "\n";
  Fixture f(content, "rb", 32, 8);
  ASSERT_TRUE(next_record(&f.rb));
  f.rb.scan_pos = f.rb.rec_start;
  f.rb.pinned[kPinMatchStart] = f.rb.rec_start + 1;  // "ine0"
  // Read on through many records while the pin holds the first one.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(next_record(&f.rb));
  size_t pin = f.rb.pinned[kPinMatchStart];
  ASSERT_NE(pin, kNoPos);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.rb.buf + pin), 4), "ine0");
  EXPECT_EQ(f.record(), "line10");
}

TEST(RecordBuffer, EnsureDataReadsAheadWithoutEndingTheRecord) {
  Fixture f("abcdefghijklmnopqrstuvwxyz\n", "rb", 8, 0);
  ASSERT_TRUE(next_record(&f.rb));
  f.rb.scan_pos = f.rb.rec_start + 20;
  EXPECT_TRUE(ensure_data(&f.rb, 7));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.rb.buf + f.rb.scan_pos), 7), "uvwxyz\n");
  EXPECT_FALSE(ensure_data(&f.rb, 8));
  EXPECT_FALSE(f.rb.at_eof);
}

TEST(RecordBuffer, DeleteRecordLeavesNextRecordAtDeletionPoint) {
  Fixture f("aaa\nbbb\nccc\n");
  ASSERT_TRUE(next_record(&f.rb));
  ASSERT_TRUE(next_record(&f.rb));  // "bbb"
  f.rb.scan_pos = f.rb.rec_start;
  size_t start = f.rb.rec_start;
  delete_bytes(&f.rb, start, f.rb.rec_end + f.rb.term_len - start);
  EXPECT_EQ(f.rb.rec_end + f.rb.term_len, start);
  ASSERT_TRUE(next_record(&f.rb));
  EXPECT_EQ(f.record(), "ccc");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.rb.buf), f.rb.data_end), "aaa\nccc\n");
}

TEST(RecordBuffer, ReplaceBytesGrowsAndShrinks) {
  Fixture f("one two\nrest\n", "rb", 64, 0);
  ASSERT_TRUE(next_record(&f.rb));
  f.rb.scan_pos = f.rb.rec_start;
  std::string big(200, 'B');
  size_t p = replace_bytes(&f.rb, 4, 3, reinterpret_cast<const uint8_t*>(big.data()), big.size());
  EXPECT_EQ(p, 4u);
  EXPECT_EQ(f.record(), "one " + big);
  p = replace_bytes(&f.rb, 4, big.size(), reinterpret_cast<const uint8_t*>("2"), 1);
  EXPECT_EQ(f.record(), "one 2");
  ASSERT_TRUE(next_record(&f.rb));
  EXPECT_EQ(f.record(), "rest");
  // Everything past the data is zero again.
  for (size_t i = f.rb.data_end; i < f.rb.capacity + f.rb.reserve; ++i) ASSERT_EQ(f.rb.buf[i], 0) << i;
}

TEST(RecordBuffer, InsertAtRecordEndBelongsToTheRecord) {
  Fixture f("ab\ncd");
  ASSERT_TRUE(next_record(&f.rb));
  replace_bytes(&f.rb, f.rb.rec_end, 0, reinterpret_cast<const uint8_t*>("X"), 1);
  EXPECT_EQ(f.record(), "abX");
  ASSERT_TRUE(next_record(&f.rb));
  replace_bytes(&f.rb, f.rb.rec_end, 0, reinterpret_cast<const uint8_t*>("Y"), 1);
  EXPECT_EQ(f.record(), "cdY");
  EXPECT_EQ(f.rb.data_end, 7u);
}

TEST(RecordBuffer, WriteThroughPassesEveryByteOnce) {
  std::string content;
  for (int i = 0; i < 100; ++i) content += "record " + std::to_string(i) + "\n";
  Fixture f(content, "rb", 32, 8);
  char tmpl[] = "/tmp/vornik-rbout-XXXXXX";
  int fd = mkstemp(tmpl);
  close(fd);
  Stream* out = Stream::open(tmpl, "wb");
  f.rb.output = out;
  f.rb.write_through = true;
  while (next_record(&f.rb)) f.rb.scan_pos = f.rb.rec_start;
  f.rb.scan_pos = f.rb.rec_start = f.rb.rec_end = f.rb.data_end;
  compact(&f.rb);
  out->close();
  std::ifstream in(tmpl, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, content);
  unlink(tmpl);
}

// Edits under write-through move whichever side of the edit is smaller:
// random replacements (shorter, longer, equal) and record deletions,
// record after record through small buffers, must write exactly what the
// same edits make of the text, and leave the record contents right.
TEST(RecordBuffer, WriteThroughEditsEqualEditingTheText) {
  std::mt19937 rng(41);
  for (int round = 0; round < 300; ++round) {
    std::string content;
    const int records = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < records; ++i) {
      content += std::string(rng() % 12, static_cast<char>('a' + i % 26));
      content += "\n";
    }
    const size_t capacity = 16 + rng() % 48;
    Fixture f(content, "rb", capacity, rng() % 8);
    char tmpl[] = "/tmp/vornik-rbout-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    Stream* out = Stream::open(tmpl, "wb");
    f.rb.output = out;
    f.rb.write_through = true;
    std::string want;
    while (next_record(&f.rb)) {
      f.rb.scan_pos = f.rb.rec_start;
      std::string rec = f.record();
      const int op = static_cast<int>(rng() % 4);
      if (op == 0) {
        delete_bytes(&f.rb, f.rb.rec_start, f.rb.rec_end + f.rb.term_len - f.rb.rec_start);
        continue;
      }
      if (op >= 2) {
        const size_t at = rng() % (rec.size() + 1);
        const size_t n = rng() % (rec.size() - at + 1);
        const std::string text(rng() % 6, op == 2 ? 'X' : 'Y');
        const size_t start = f.rb.rec_start;
        const size_t p = replace_bytes(&f.rb, start + at, n, reinterpret_cast<const uint8_t*>(text.data()),
                                       text.size());
        rec.replace(at, n, text);
        // The record keeps its place relative to the edit.
        ASSERT_EQ(p - f.rb.rec_start, at) << round;
        ASSERT_EQ(f.record(), rec) << round;
        f.rb.scan_pos = f.rb.rec_end;
      }
      want += rec + "\n";
    }
    f.rb.scan_pos = f.rb.rec_start = f.rb.rec_end = f.rb.data_end;
    compact(&f.rb);
    out->close();
    std::ifstream in(tmpl, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(got, want) << "round " << round << " capacity " << capacity;
    unlink(tmpl);
  }
}

TEST(RecordBuffer, ReplacementThatMakesRoomByWritingOutLeavesZerosBehind) {
  // 15 bytes in a buffer of 16 + 4: growing the last record by 6 bytes first
  // writes the 13 consumed bytes out and moves the record down; the bytes it
  // left behind must not stay readable past the data end.
  Fixture f("aaaaaaaaaaaa\nb\n", "rb", 16, 4);
  char tmpl[] = "/tmp/vornik-rbout-XXXXXX";
  int fd = mkstemp(tmpl);
  close(fd);
  Stream* out = Stream::open(tmpl, "wb");
  f.rb.output = out;
  f.rb.write_through = true;
  ASSERT_TRUE(next_record(&f.rb));
  f.rb.scan_pos = f.rb.rec_start;
  ASSERT_TRUE(next_record(&f.rb));
  f.rb.scan_pos = f.rb.rec_start;
  ASSERT_EQ(f.record(), "b");
  size_t p = replace_bytes(&f.rb, f.rb.rec_start, 1, reinterpret_cast<const uint8_t*>("BBBBBBB"), 7);
  EXPECT_EQ(p, f.rb.rec_start);
  EXPECT_EQ(f.record(), "BBBBBBB");
  for (size_t i = f.rb.data_end; i <= f.rb.capacity + f.rb.reserve; ++i) ASSERT_EQ(f.rb.buf[i], 0) << i;
  EXPECT_FALSE(next_record(&f.rb));
  f.rb.scan_pos = f.rb.rec_start = f.rb.rec_end = f.rb.data_end;
  compact(&f.rb);
  out->close();
  std::ifstream in(tmpl, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "aaaaaaaaaaaa\nBBBBBBB\n");
  unlink(tmpl);
}

// advance_to_scan_pos counts line-feed records in one pass; it must leave
// the record buffer exactly as the next_record loop it stands for, over
// small buffers (reads ending inside records, growth for long ones), fixed
// lengths, the CR LF terminator and the end of the input.
TEST(RecordBuffer, AdvanceToScanPosActsAsTheNextRecordLoop) {
  std::mt19937 rng(99);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const size_t n = rng() % 120;
    for (size_t i = 0; i < n; ++i) text += "ab\n\r"[rng() % (rng() % 3 == 0 ? 4 : 3)];
    const size_t capacity = 3 + rng() % 20;
    const int kind = static_cast<int>(rng() % 3);  // 0 line feed, 1 CR LF, 2 fixed length
    const uint32_t fixed = kind == 2 ? 1 + static_cast<uint32_t>(rng() % 9) : 0;
    SCOPED_TRACE("kind " + std::to_string(kind) + " capacity " + std::to_string(capacity) +
                 " fixed " + std::to_string(fixed) + " text size " + std::to_string(text.size()));
    Fixture fast(text, "rb", capacity, 4), slow(text, "rb", capacity, 4);
    for (Fixture* f : {&fast, &slow}) {
      if (kind == 1) f->rb.terminators = crlf_finder();
      f->rb.fixed_length = fixed;
    }
    bool fast_more = next_record(&fast.rb), slow_more = next_record(&slow.rb);
    ASSERT_EQ(fast_more, slow_more);
    while (fast_more) {
      // A target some bytes on, keeping its distance from the record start
      // (the buffers may have compacted differently, so no raw offset).
      const size_t hop = rng() % 40;
      fast.rb.scan_pos = std::min(fast.rb.rec_start + hop, fast.rb.data_end);
      slow.rb.scan_pos = std::min(slow.rb.rec_start + hop, slow.rb.data_end);
      ASSERT_EQ(fast.rb.scan_pos - fast.rb.rec_start, slow.rb.scan_pos - slow.rb.rec_start);
      fast_more = advance_to_scan_pos(&fast.rb);
      slow_more = true;
      while (slow.rb.scan_pos >= slow.rb.rec_end_with_term())
        if (!(slow_more = next_record(&slow.rb))) break;
      ASSERT_EQ(fast_more, slow_more);
      ASSERT_EQ(fast.rb.record_number, slow.rb.record_number);
      ASSERT_EQ(fast.rb.at_eof, slow.rb.at_eof);
      ASSERT_EQ(fast.record(), slow.record());
      ASSERT_EQ(fast.rb.term_len, slow.rb.term_len);
      ASSERT_EQ(fast.rb.scan_pos - fast.rb.rec_start, slow.rb.scan_pos - slow.rb.rec_start);
      if (fast_more && rng() % 4 == 0) {
        fast_more = next_record(&fast.rb);
        ASSERT_EQ(fast_more, next_record(&slow.rb));
      }
    }
    EXPECT_EQ(fast.rb.record_number, slow.rb.record_number);
  }
}

}  // namespace
}  // namespace vornik

namespace vornik {
namespace {

TEST(RecordBufferZeros, TextModeTranslationLeavesZerosBehindTheData) {
  // CR LF pairs collapse in place: the bytes they freed must not stay
  // behind the data, where the engines expect zeros.
  for (const char* content : {"\r\n\r\n\r\na\nx", "ab\r\ncd\r\n\x1a", "x\r\ny\r"}) {
    char tmpl[] = "/tmp/vornik-rbz-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_EQ(write(fd, content, std::strlen(content)), static_cast<ssize_t>(std::strlen(content)));
    close(fd);
    FileBuffer fb;
    fb.capacity = 64;
    fb.reserve = 16;
    fb.data = static_cast<uint8_t*>(std::calloc(fb.capacity + fb.reserve + 1, 1));
    Stream* in = Stream::open(tmpl, "r");
    RecordBuffer rb;
    initialise(&rb, in, nullptr, &fb, 0, line_feed_finder());
    while (next_record(&rb)) {
      rb.scan_pos = rb.rec_start;
      for (size_t i = rb.data_end; i < rb.capacity + rb.reserve; ++i)
        ASSERT_EQ(rb.buf[i], 0) << content << " at " << i;
    }
    in->close();
    std::free(fb.data);
    unlink(tmpl);
  }
}

}  // namespace
}  // namespace vornik
