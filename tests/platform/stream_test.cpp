// Text-mode translation of streams, for every split of the input into reads.
#include "platform/stream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "platform/paths.h"

namespace vornik {
namespace {

std::string temp_with(const std::string& content) {
  char tmpl[] = "/tmp/vornik-st-XXXXXX";
  int fd = mkstemp(tmpl);
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) ADD_FAILURE();
  close(fd);
  return tmpl;
}

std::string read_all(const std::string& path, const char* mode, size_t chunk) {
  Stream* s = Stream::open(path, mode);
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    size_t k = s->read(buf.data(), chunk);
    if (k == 0) break;
    out.append(buf.data(), k);
  }
  s->close();
  return out;
}

TEST(Stream, TextReadingTranslatesForEveryReadSize) {
  struct Case {
    std::string raw, text;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"lone\rcr\r", "lone\rcr\r"},
      {"x\r\r\ny", "x\r\ny"},
      {"end\x1a", "end"},
      {std::string("mid\x1a" "dle\x1a\x1a", 9), std::string("mid\x1a" "dle\x1a", 8)},
      {"\r\n\r\n", "\n\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string path = temp_with(c.raw);
    for (size_t chunk = 1; chunk <= 9; ++chunk)
      EXPECT_EQ(read_all(path, "r", chunk), c.text) << "chunk " << chunk << " raw " << c.raw;
    EXPECT_EQ(read_all(path, "rb", 3), c.raw);
    unlink(path.c_str());
  }
}

// Long texts, so that the translation runs over whole words, lines that
// cross reads and files that only later hold a CR.
TEST(Stream, TextReadingAgreesWithThePairRuleOnRandomTexts) {
  std::mt19937 rng(31);
  const char bytes[] = "ab\r\n\x1a";
  for (int round = 0; round < 300; ++round) {
    std::string raw;
    const size_t n = rng() % 400;
    const bool late_cr = rng() % 4 == 0;  // CRs only in the second half
    for (size_t i = 0; i < n; ++i) {
      char c = bytes[rng() % (rng() % 3 == 0 ? 5 : 2)];
      if (late_cr && c == '\r' && i < n / 2) c = 'c';
      raw += c;
    }
    std::string want;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
        want += '\n';
        ++i;
      } else if (!(raw[i] == '\x1a' && i + 1 == raw.size())) {
        want += raw[i];
      }
    }
    const std::string path = temp_with(raw);
    for (size_t chunk : {2, 7, 8, 9, 16, 33, 64, 1000}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + " size " + std::to_string(raw.size()));
      ASSERT_EQ(read_all(path, "r", chunk), want);
    }
    unlink(path.c_str());
  }
}

TEST(Stream, PutNumberWritesWhatPrintfWrites) {
  const uint64_t values[] = {0, 7, 42, 999, 1000, 123456, 1234567, 4294967295u, 18446744073709551615u};
  const unsigned widths[] = {0, 1, 3, 6, 12, 30, 70};
  for (uint64_t v : values) {
    for (unsigned width : widths) {
      for (bool zeros : {false, true}) {
        Stream* s = Stream::memory();
        s->put_number(v, width, zeros);
        s->flush();
        char want[128];
        std::snprintf(want, sizeof want, zeros ? "%0*llu" : "%*llu", static_cast<int>(width),
                      static_cast<unsigned long long>(v));
        EXPECT_EQ(s->memory_data(), want) << v << " width " << width << " zeros " << zeros;
        s->close();
      }
    }
  }
}

TEST(Stream, TextWritingAndModeSwitch) {
  std::string path = temp_with("");
  Stream* s = Stream::open(path, "w");
  s->write(std::string("a\nb"));
  s->set_binary(true);
  s->write(std::string("\nc"));
  s->set_binary(false);
  s->printf("%s\n", "d");
  ASSERT_TRUE(s->close());
  std::ifstream in(path, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "a\nb\nc" "d\n");
  unlink(path.c_str());
}

// A copy keeps the line ends of its source: once the first line end read
// from the source was a CR LF pair (also one split across two reads), each
// LF written in text mode becomes CR LF; binary writing and an unlinked
// stream write LF.
TEST(Stream, TextWritingFollowsTheFirstLineEndOfItsSource) {
  struct Case {
    const char* source;
    size_t first_read;  // bytes asked by the first read
    const char* want;
  };
  const Case cases[] = {
      {"ab\r\ncd\n", 64, "x\r\ny\r\n|x\ny\n"},
      {"ab\r\ncd\n", 3, "x\r\ny\r\n|x\ny\n"},  // the pair split after the CR
      {"ab\ncd\r\n", 64, "x\ny\n|x\ny\n"},
      {"a\rb\ncd\r\n", 64, "x\ny\n|x\ny\n"},  // a lone CR is no line end
      {"abc", 64, "x\ny\n|x\ny\n"},           // no line end at all
  };
  for (const Case& c : cases) {
    std::string source_path = temp_with(c.source);
    Stream* source = Stream::open(source_path, "r");
    ASSERT_NE(source, nullptr);
    char buf[64];
    size_t got_bytes = source->read(buf, c.first_read);
    while (got_bytes > 0) got_bytes = source->read(buf, sizeof buf);
    std::string path = temp_with("");
    Stream* s = Stream::open(path, "w");
    s->set_line_ends_from(source);
    s->write(std::string("x\ny\n"));
    s->set_binary(true);
    s->write(std::string("|"));
    s->set_binary(false);
    s->set_line_ends_from(nullptr);
    s->write(std::string("x\ny\n"));
    ASSERT_TRUE(s->close());
    source->close();
    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, c.want) << c.source << " read " << c.first_read;
    unlink(path.c_str());
    unlink(source_path.c_str());
  }
}

TEST(Stream, LinesAndBackslashPaths) {
  std::string path = temp_with("one\r\ntwo\nthree");
  std::string sys = path;
  for (char& c : sys)
    if (c == '/') c = '\\';
  Stream* s = Stream::open("c:" + sys, "r");
  ASSERT_NE(s, nullptr);
  std::string line;
  ASSERT_TRUE(s->read_line(line, 4095));
  EXPECT_EQ(line, "one\n");
  ASSERT_TRUE(s->read_line(line, 2));
  EXPECT_EQ(line, "tw");
  ASSERT_TRUE(s->read_line(line, 4095));
  EXPECT_EQ(line, "o\n");
  ASSERT_TRUE(s->read_line(line, 4095));
  EXPECT_EQ(line, "three");
  EXPECT_FALSE(s->read_line(line, 4095));
  s->close();
  unlink(path.c_str());
}

// Spools the file under a file-size limit far below its size; ends the
// process with 0 when the spool was refused, 1 when it was not.
[[noreturn]] void spool_past_the_size_limit(const std::string& path) {
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = 4096;
  signal(SIGXFSZ, SIG_IGN);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
  Stream::write_failure_hook = [](Stream* s) {
    std::fprintf(stderr, "<%s>\n", s->name().c_str());
  };
  Stream* in = Stream::open(path, "rb");
  if (!in) _exit(4);
  Stream* spooled = Stream::spool(in);
  std::fflush(stderr);
  _exit(spooled ? 1 : 0);
}

// The spool file of a backward search is unlinked at once; when writing it
// fails, the failure names its source.
TEST(Stream, AFailedSpoolWriteNamesTheTemporaryFileOfItsSource) {
  std::string path = temp_with(std::string(100000, 'x'));
  EXPECT_EXIT(spool_past_the_size_limit(path), ::testing::ExitedWithCode(0),
              "<temporary file for " + path + ">");
  std::remove(path.c_str());
}

// Files of /proc deliver their contents a piece per read although they are
// regular files; a reader that took the first short read for the end lost
// all but the first piece. The line feeds are compared, not the bytes, as
// some of these files change between two reads (the processor clock).
size_t line_feeds_read_raw(const char* path) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return 0;
  size_t lf = 0;
  char buf[65536];
  for (ssize_t k; (k = ::read(fd, buf, sizeof buf)) > 0;)
    for (ssize_t i = 0; i < k; ++i) lf += buf[i] == '\n';
  ::close(fd);
  return lf;
}

bool first_read_is_short(const char* path) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return false;
  static char buf[65536];
  ssize_t first = ::read(fd, buf, sizeof buf);
  ssize_t second = first > 0 ? ::read(fd, buf, sizeof buf) : 0;
  ::close(fd);
  return first > 0 && first < static_cast<ssize_t>(sizeof buf) && second > 0;
}

TEST(Stream, AFileThatReadsShortIsReadToItsEnd) {
  const char* path = nullptr;
  for (const char* p : {"/proc/kallsyms", "/proc/self/smaps", "/proc/cpuinfo", "/proc/self/maps"})
    if (first_read_is_short(p)) {
      path = p;
      break;
    }
  if (!path) GTEST_SKIP() << "no file here reads short";
  const size_t expected = line_feeds_read_raw(path);
  for (const char* mode : {"rb", "r"})
    for (bool known_regular : {true, false}) {
      Stream* s = Stream::open_at(AT_FDCWD, path, path, mode, known_regular);
      ASSERT_NE(s, nullptr);
      size_t lf = 0;
      std::string buf(65536, '\0');
      for (size_t k; (k = s->read(buf.data(), buf.size())) > 0;)
        for (size_t i = 0; i < k; ++i) lf += buf[i] == '\n';
      s->close();
      EXPECT_EQ(lf, expected) << path << " mode " << mode << " known regular " << known_regular;
    }
}

TEST(Paths, SplitKeepsDriveDirectoryNameAndExtension) {
  PathParts p = split_path("c:\\src/sub\\prog.tar.gz");
  EXPECT_EQ(p.drive, "c:");
  EXPECT_EQ(p.dir, "\\src/sub\\");
  EXPECT_EQ(p.name, "prog.tar");
  EXPECT_EQ(p.ext, ".gz");
  PathParts q = split_path("noext");
  EXPECT_EQ(q.drive, "");
  EXPECT_EQ(q.dir, "");
  EXPECT_EQ(q.name, "noext");
  EXPECT_EQ(q.ext, "");
  EXPECT_EQ(system_path("c:a\\b.c"), "a/b.c");
}

}  // namespace
}  // namespace vornik
