// The text-mode translation held to a byte-by-byte statement of its rule:
// the collapse and expansion routines (wide and portable) on their own, and
// the streams that use them, for every read size from 1 to 70 and large ones,
// over random texts full of CR, LF, CR CR LF and Ctrl-Z.
#include "platform/text_translation.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/stream.h"

namespace vornik {
namespace {

using Bytes = std::vector<uint8_t>;

// The rule, one byte at a time: a CR followed by an LF is dropped.
Bytes reference_collapse(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size(); ++i)
    if (!(in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')) out.push_back(in[i]);
  return out;
}

// What a text-mode read of a whole file delivers: the pairs collapsed and a
// Ctrl-Z that is the file's very last byte dropped.
Bytes reference_text_read(const Bytes& file) {
  Bytes out = reference_collapse(file);
  if (!file.empty() && file.back() == 26) out.pop_back();
  return out;
}

Bytes reference_expand(const Bytes& in) {
  Bytes out;
  for (uint8_t c : in) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// Random text built from pieces that meet every path of the wide code: long
// runs without a CR (whole 64-byte groups), lines of every length, empty
// lines (several pairs in one block), CR CR LF, lone CRs and Ctrl-Zs, and
// bytes with the high bit set.
Bytes random_text(std::mt19937& rng, size_t target) {
  static const char* const pieces[] = {"\r\n", "\r\r\n", "\r\n\r\n", "\r", "\n", "\x1a", "\x1a\r\n", "\r\x1a"};
  Bytes t;
  while (t.size() < target) {
    switch (rng() % 4) {
      case 0: {  // a run of ordinary bytes, up to a few groups long
        size_t len = rng() % (rng() % 4 == 0 ? 300 : 70);
        for (size_t i = 0; i < len; ++i) t.push_back(static_cast<uint8_t>(rng() % 8 == 0 ? 0x80 + rng() % 128 : 'a' + rng() % 26));
        break;
      }
      case 1: {
        const char* p = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        t.insert(t.end(), p, p + std::char_traits<char>::length(p));
        break;
      }
      case 2:  // a single byte from the special ones or any value
        t.push_back(static_cast<uint8_t>(rng() % 2 ? "\r\n\x1a"[rng() % 3] : rng() % 256));
        break;
      default: {  // a line of 1 to 100 bytes ending in CR LF
        size_t len = 1 + rng() % 100;
        for (size_t i = 0; i < len; ++i) t.push_back(static_cast<uint8_t>('A' + rng() % 26));
        t.push_back('\r');
        t.push_back('\n');
      }
    }
  }
  t.resize(target);
  return t;
}

std::vector<Bytes> sample_texts() {
  std::mt19937 rng(20261222);
  std::vector<Bytes> texts = {{}, {'\r'}, {'\n'}, {'\r', '\n'}, {'\r', '\r'}, {26}, {'\r', '\r', '\n'}};
  for (size_t size = 0; size < 200; ++size) texts.push_back(random_text(rng, size));
  for (int i = 0; i < 150; ++i) texts.push_back(random_text(rng, 200 + rng() % 3000));
  texts.push_back(random_text(rng, 300000));
  // Only pairs, and only CRs: every block is dense, or every group has a CR.
  Bytes pairs, crs;
  for (int i = 0; i < 500; ++i) {
    pairs.push_back('\r');
    pairs.push_back('\n');
    crs.push_back('\r');
  }
  texts.push_back(pairs);
  texts.push_back(crs);
  // A pair astride each boundary of the wide steps (16, 32, 64 and 128
  // bytes), and a lone CR just before one.
  for (size_t at : {15, 16, 31, 32, 63, 64, 127, 128, 191}) {
    Bytes t(300, 'a');
    t[at] = '\r';
    t[at + 1] = '\n';
    texts.push_back(t);
    t[at + 1] = 'b';
    texts.push_back(t);
  }
  return texts;
}

// Every form this processor runs (the widest is the one the program uses).
std::vector<CollapseForm> collapse_forms() {
  CollapseForm forms[8];
  const size_t k = collapse_crlf_pairs_forms(forms, 8);
  EXPECT_GE(k, 2u);
  return std::vector<CollapseForm>(forms, forms + k);
}

TEST(TextTranslation, CollapseInPlaceAgreesWithTheRule) {
  for (CollapseForm collapse : collapse_forms()) {
    for (const Bytes& text : sample_texts()) {
      // Exactly sized, so that any access past the text is caught by the
      // sanitizer build.
      Bytes buf = text;
      const size_t w = collapse(buf.data(), buf.data(), buf.size());
      const Bytes want = reference_collapse(text);
      ASSERT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(w)), want) << "size " << text.size();
    }
  }
}

TEST(TextTranslation, CollapseDownwardsAgreesWithTheRuleAndStaysInItsRange) {
  for (CollapseForm collapse : collapse_forms()) {
    for (const Bytes& text : sample_texts()) {
      for (size_t shift : {1, 15, 16, 17, 64, 100}) {
        // Guard bytes before the target and after the source must not change.
        constexpr size_t kGuard = 40;
        Bytes buf(kGuard + shift + text.size() + kGuard, 0xA5);
        std::copy(text.begin(), text.end(), buf.begin() + static_cast<std::ptrdiff_t>(kGuard + shift));
        uint8_t* out = buf.data() + kGuard;
        const size_t w = collapse(out, out + shift, text.size());
        ASSERT_EQ(Bytes(out, out + w), reference_collapse(text)) << "size " << text.size() << " shift " << shift;
        for (size_t i = 0; i < kGuard; ++i) {
          ASSERT_EQ(buf[i], 0xA5);
          ASSERT_EQ(buf[buf.size() - 1 - i], 0xA5);
        }
      }
    }
  }
}

TEST(TextTranslation, ExpandAgreesWithTheRuleWithinTwiceTheRoom) {
  for (auto expand : {expand_line_feeds, expand_line_feeds_portable}) {
    for (const Bytes& text : sample_texts()) {
      Bytes out(2 * text.size());  // exactly the promised room
      const size_t o = expand(text.data(), text.size(), out.data());
      ASSERT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(o)), reference_expand(text))
          << "size " << text.size();
    }
  }
  // Line feeds only: the densest case.
  Bytes feeds(333, '\n');
  Bytes out(2 * feeds.size());
  EXPECT_EQ(expand_line_feeds(feeds.data(), feeds.size(), out.data()), 666u);
  EXPECT_EQ(out, reference_expand(feeds));
}

std::string temp_file(const Bytes& content) {
  char tmpl[] = "/tmp/vornik-tt-XXXXXX";
  int fd = mkstemp(tmpl);
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) ADD_FAILURE();
  close(fd);
  return tmpl;
}

// Reads the whole file in text mode, n bytes asked at a time, into a
// buffer that is zero behind its data (as the record buffer keeps it), and
// checks after each read that the room past the count is still zero.
Bytes read_text(const std::string& path, size_t n) {
  Stream* s = Stream::open(path, "r");
  Bytes got;
  Bytes buf(n, 0);
  for (;;) {
    size_t k = s->read(buf.data(), n);
    if (k == 0) break;
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(k));
    for (size_t i = k; i < n; ++i)
      if (buf[i] != 0) {
        ADD_FAILURE() << "byte " << i << " of the room is not zero after a read of " << k;
        break;
      }
    std::fill(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(k), 0);
  }
  EXPECT_TRUE(s->at_end());
  s->close();
  return got;
}

TEST(TextTranslation, TextReadsAgreeWithTheRuleForEveryReadSize) {
  std::mt19937 rng(7);
  std::vector<Bytes> files;
  for (int i = 0; i < 40; ++i) files.push_back(random_text(rng, rng() % 1500));
  // Every ending that a held-back byte meets: CR, Ctrl-Z, both, a pair.
  for (const char* end : {"\r", "\x1a", "\r\x1a", "\x1a\r", "\r\n\x1a", "\x1a\x1a", "\r\r"}) {
    Bytes f = random_text(rng, 150);
    f.insert(f.end(), end, end + std::char_traits<char>::length(end));
    files.push_back(f);
  }
  std::vector<size_t> sizes;
  for (size_t n = 1; n <= 70; ++n) sizes.push_back(n);
  for (size_t n : {127, 128, 129, 4096, 65536, 1 << 18}) sizes.push_back(n);
  for (const Bytes& f : files) {
    const std::string path = temp_file(f);
    const Bytes want = reference_text_read(f);
    for (size_t n : sizes) {
      SCOPED_TRACE("read size " + std::to_string(n) + " file size " + std::to_string(f.size()));
      ASSERT_EQ(read_text(path, n), want);
    }
    unlink(path.c_str());
  }
}

// A pipe delivers what has been written so far, so its reads end anywhere,
// and its end is known only from an empty read: a CR or Ctrl-Z that ends a
// read waits for the next one.
TEST(TextTranslation, TextReadsFromAPipeAgreeWithTheRule) {
  std::mt19937 rng(3);
  for (int round = 0; round < 12; ++round) {
    Bytes f = random_text(rng, 20000 + rng() % 20000);
    if (round % 3 == 0) f.push_back(26);
    if (round % 3 == 1) f.push_back('\r');
    char dir[] = "/tmp/vornik-tp-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const unsigned seed = rng();
    std::thread writer([&path, &f, seed] {
      std::mt19937 pieces(seed);
      int fd = ::open(path.c_str(), O_WRONLY);
      for (size_t at = 0; at < f.size();) {
        const size_t k = std::min(f.size() - at, 1 + pieces() % 700);
        if (::write(fd, f.data() + at, k) != static_cast<ssize_t>(k)) break;
        at += k;
      }
      ::close(fd);
    });
    const Bytes got = read_text(path, round % 2 ? 4096 : 61);
    writer.join();
    EXPECT_EQ(got, reference_text_read(f)) << "round " << round;
    unlink(path.c_str());
    rmdir(dir);
  }
}

TEST(TextTranslation, LargeTextReadsAgreeWithTheRule) {
  std::mt19937 rng(99);
  // Big enough for many full reads of the normal file buffer's size.
  const Bytes f = random_text(rng, 3 << 20);
  const std::string path = temp_file(f);
  const Bytes want = reference_text_read(f);
  for (size_t n : {4093, 65536, (1 << 18) - 1024, 1 << 20})
    EXPECT_EQ(read_text(path, n), want) << "read size " << n;
  unlink(path.c_str());
}

// A text stream that copies a CR LF file writes each LF as CR LF, however
// the writes are cut; one that copies an LF file writes the bytes as given.
TEST(TextTranslation, TextWritesAgreeWithTheRuleForEveryPieceSize) {
  std::mt19937 rng(5);
  const Bytes text = random_text(rng, 400000);
  for (const char* first_line : {"a\r\n", "a\n"}) {
    const std::string source_path = temp_file(Bytes(first_line, first_line + std::strlen(first_line)));
    Stream* source = Stream::open(source_path, "r");
    ASSERT_NE(source, nullptr);
    uint8_t line[8];
    ASSERT_EQ(source->read(line, sizeof line), 2u);
    const bool pairs = first_line[1] == '\r';
    const Bytes want = pairs ? reference_expand(text) : text;
    for (size_t max_piece : {1, 2, 17, 64, 65, 200, 70000, 400000}) {
      const std::string path = temp_file({});
      Stream* s = Stream::open(path, "w");
      s->set_line_ends_from(source);
      for (size_t at = 0; at < text.size();) {
        const size_t piece = std::min(text.size() - at, 1 + rng() % max_piece);
        s->write(text.data() + at, piece);
        at += piece;
      }
      ASSERT_TRUE(s->close());
      std::ifstream in(path, std::ios::binary);
      const Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(got, want) << "pieces up to " << max_piece << ", pairs " << pairs;
      unlink(path.c_str());
    }
    source->close();
    unlink(source_path.c_str());
  }
}

}  // namespace
}  // namespace vornik
