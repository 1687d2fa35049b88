// The help display: 21-line chunks through the work buffer with the rules for
// the final line feed, written into real streams; show_page_and_end with and
// without colours and with its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/work_text.h"
#include "platform/stream.h"
#include "run/help.h"
#include "run/help_pack.h"
#include "run/help_pages.h"
#include "run/settings.h"
#include "help_texts.h"

namespace vornik {
namespace {

using test::kHelpTexts;
using test::help_text;

std::string temp_name(const char* tag) {
  return ::testing::TempDir() + "help_display_" + tag + "_" + std::to_string(::getpid());
}

std::string read_all(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// One all-literal block per text: the chunking sees the blocks' bytes in
// order, whatever the packer would have made of them.
std::vector<uint8_t> literal_page(const std::vector<std::string>& blocks) {
  std::vector<uint8_t> page;
  for (const std::string& b : blocks) {
    page.insert(page.end(), {254, 127, 254, 255});
    page.push_back(static_cast<uint8_t>(b.size() >> 8));
    page.push_back(static_cast<uint8_t>(b.size() & 0xFF));
    page.insert(page.end(), b.begin(), b.end());
  }
  page.push_back(0);
  return page;
}

std::string expand_to_file(const std::vector<uint8_t>& stored, const char* mode) {
  std::string name = temp_name("expand");
  Stream* out = Stream::open(name, mode);
  EXPECT_NE(out, nullptr);
  if (!out) return std::string();
  expand_page(stored.data(), out);
  EXPECT_TRUE(out->close());
  std::string written = read_all(name);
  std::remove(name.c_str());
  return written;
}

TEST(HelpDisplay, FinalLineFeedFollowsOnlyAnUnwrittenRest) {
  struct Case {
    std::vector<std::string> blocks;
    std::string expected;
  };
  const std::string long_line(5000, 'x');
  const std::string full_buffer(kWorkTextSize, 'y');
  const std::vector<Case> cases = {
      {{lines(42)}, lines(42)},                 // two chunks, nothing more
      {{lines(30)}, lines(30) + "\n"},          // 21, then 9 and a line feed
      {{lines(21)}, lines(21)},
      {{lines(22)}, lines(22) + "\n"},
      {{"no line feed"}, "no line feed\n"},
      {{""}, ""},
      {{}, ""},
      // The line count runs on across blocks: 10 + 11 lines are one chunk.
      {{lines(10), lines(11)}, lines(10) + lines(11)},
      {{lines(10), "", lines(11), ""}, lines(10) + lines(11)},
      // A rest too long for the work buffer goes out when the buffer is full.
      {{long_line}, long_line + "\n"},
      {{full_buffer}, full_buffer},
      {{lines(3), full_buffer}, lines(3) + full_buffer + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand_to_file(literal_page(c.blocks), "wb"), c.expected) << c.expected.size();
  }
}

TEST(HelpDisplay, PackedPagesChunkLikeLiteralOnes) {
  for (int n : {1, 20, 21, 30, 42, 63, 64}) {
    std::string text = lines(n);
    PackOptions small_blocks;
    small_blocks.block_bytes = 50;
    std::string expected = text + (n % kChunkLines == 0 ? "" : "\n");
    EXPECT_EQ(expand_to_file(pack_page(text), "wb"), expected) << n;
    EXPECT_EQ(expand_to_file(pack_page(text, small_blocks), "wb"), expected) << n;
  }
}

TEST(HelpDisplay, TextStreamWritesEachLineFeedAsItIs) {
  EXPECT_EQ(expand_to_file(literal_page({"a\nb"}), "w"), "a\nb\n");
}

// Runs show_page_and_end with standard output going to a file, and returns
// what was written. Only for calls that return (status 0).
std::string shown(int topic, bool ansi) {
  std::string name = temp_name("shown");
  Stream::std_out()->flush();
  int saved = ::dup(1);
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  ::dup2(fd, 1);
  ::close(fd);
  show_page_and_end(topic, ansi, 0);
  Stream::std_out()->flush();
  ::dup2(saved, 1);
  ::close(saved);
  std::string written = read_all(name);
  std::remove(name.c_str());
  return written;
}

TEST(HelpDisplay, TopicsAndColours) {
  const std::string usage = (help_text('?') + "\n");
  EXPECT_EQ(shown(0, false), usage);
  EXPECT_EQ(shown('?', false), usage);
  EXPECT_EQ(shown('n', false), (help_text('n') + "\n"));
  EXPECT_EQ(shown('x', false), "");
  EXPECT_EQ(shown('~', true),
            std::string("\033[2J\033[H") + run_settings.normal_sequence + (help_text('~') + "\n") +
                run_settings.end_sequence);
  // A letter that is no topic still gets the screen and colour sequences.
  EXPECT_EQ(shown('x', true), std::string("\033[2J\033[H") + run_settings.normal_sequence + run_settings.end_sequence);

  // The sequences in force at that moment are the ones written.
  Settings saved = run_settings;
  std::snprintf(run_settings.normal_sequence, sizeof run_settings.normal_sequence, "\033[1;31;40m");
  std::snprintf(run_settings.end_sequence, sizeof run_settings.end_sequence, "\033[0;33;42m");
  EXPECT_EQ(shown('x', true), "\033[2J\033[H\033[1;31;40m\033[0;33;42m");
  run_settings = saved;
}

TEST(HelpDisplayDeathTest, NonzeroStatusEndsTheRunAfterThePage) {
  std::string name = temp_name("exit");
  EXPECT_EXIT(
      {
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        show_page_and_end('m', true, 700);
      },
      ::testing::ExitedWithCode(700 & 0xFF), "");
  EXPECT_EQ(read_all(name), std::string("\033[2J\033[H") + run_settings.normal_sequence + (help_text('m') + "\n") +
                                run_settings.end_sequence);
  std::remove(name.c_str());

  EXPECT_EXIT(
      {
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        show_page_and_end('x', false, 1100);
      },
      ::testing::ExitedWithCode(1100 & 0xFF), "");
  EXPECT_EQ(read_all(name), "");
  std::remove(name.c_str());
}

}  // namespace
}  // namespace vornik
