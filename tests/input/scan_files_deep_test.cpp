// Trees deeper than the system's path-length limit: every file of a
// 2,500-level chain (paths of about 5,000 bytes) is found, opened and read
// as the file its name names, by a wildcard and by a plain name with -S; and
// a directory of the walk that cannot be read is reported where it stands.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input/record_buffer.h"
#include "input/scan_files.h"
#include "platform/stream.h"
#include "run/run_state.h"
#include "run/scan_walk.h"
#include "scan_files_walk_support.h"

namespace vornik {
namespace {

using test::make_file;
using test::WalkTest;
using Names = std::vector<std::string>;

constexpr int kLevels = 2500;

// deep/f.txt, deep/d/f.txt, deep/d/d/f.txt, ...: each file holds its level.
// Built and removed with calls relative to the directory above, since the
// whole paths are longer than the system takes.
void build_chain(int levels) {
  ASSERT_EQ(mkdir("deep", 0755), 0);
  int fd = open("deep", O_RDONLY | O_DIRECTORY);
  for (int level = 0; level <= levels; ++level) {
    ASSERT_GE(fd, 0) << level;
    int f = openat(fd, "f.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string text = std::to_string(level) + "\n";
    ASSERT_EQ(write(f, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(f);
    if (level == levels) break;
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  close(fd);
}

// Takes the chain apart from the top: the second level moves up in place of
// the first, level by level.
void remove_chain() {
  int top = open(".", O_RDONLY | O_DIRECTORY);
  for (;;) {
    unlinkat(top, "deep/f.txt", 0);
    if (renameat(top, "deep/d", top, "next") != 0) break;
    if (unlinkat(top, "deep", AT_REMOVEDIR) != 0 || renameat(top, "next", top, "deep") != 0) break;
  }
  unlinkat(top, "deep", AT_REMOVEDIR);
  close(top);
}

std::string chain_path(int level) {
  std::string p = "deep/";
  for (int i = 0; i < level; ++i) p += "d/";
  return p + "f.txt";
}

class DeepTree : public WalkTest {
 protected:
  void SetUp() override { build_chain(kLevels); }
  void TearDown() override { remove_chain(); }

  // Walks the arguments, reading each file; the names handed out and the
  // texts read.
  void read_walk(const std::vector<std::string>& args, Names* names, Names* texts) {
    start(args);
    for (;;) {
      RecordBuffer* rb = next_scan_file();
      if (!rb) break;
      names->push_back(run_state.current_file_name);
      std::string text;
      if (rb->input) {
        char buf[64];
        while (size_t k = rb->input->read(buf, sizeof buf)) text.append(buf, k);
      }
      texts->push_back(text);
      release_scan_file(rb);
    }
  }
};

TEST_F(DeepTree, EveryFileOfATreeDeeperThanThePathLimitIsFoundAndOpened) {
  ASSERT_GT(chain_path(kLevels).size(), 4096u);
  for (const char* spec : {"*.txt", "f.txt", "deep/f.txt", "deep\\*.TXT"}) {
    SCOPED_TRACE(spec);
    Names names, texts;
    test::CaptureStdout out;
    read_walk({"-S", spec}, &names, &texts);
    run_settings.recurse = 0;
    EXPECT_EQ(out.finish(), "");
    ASSERT_EQ(names.size(), static_cast<size_t>(kLevels + 1));
    for (int level = 0; level <= kLevels; ++level) {
      std::string want = chain_path(level);
      if (spec[4] == '\\') want[4] = '\\';
      ASSERT_EQ(names[level], want);
      ASSERT_EQ(texts[level], std::to_string(level) + "\n") << names[level];
    }
    EXPECT_EQ(run_state.open_failure, 0u);
  }
  // Looked for in all 2,501 directories, a missing name is reported once.
  test::CaptureStdout out;
  Names names, texts;
  read_walk({"-S", "nosuch.txt"}, &names, &texts);
  EXPECT_EQ(out.finish(), "\nCan't Open nosuch.txt\n");
  EXPECT_TRUE(names.empty());
}

// A directory of the walk that cannot be read is reported in walk order;
// the files around it are found. Run as an ordinary user, since permissions
// do not hold back the superuser.
[[noreturn]] void walk_past_unreadable_directories() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
    std::fprintf(stderr, "cannot become an ordinary user\n");
    _exit(3);
  }
  std::vector<std::string> words = {"vornik", "-S", "*.txt", "locked/*.txt", "none/*.txt"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  arg_cursor = 1;
  start_scan_walk(static_cast<int>(words.size()), argv.data());
  std::string seen;
  {
    test::CaptureStdout out;
    for (;;) {
      RecordBuffer* rb = next_scan_file();
      if (!rb) break;
      seen += "<" + run_state.current_file_name + (rb->input ? "" : " not opened") + ">";
      release_scan_file(rb);
    }
    seen += out.finish();
  }
  std::fprintf(stderr, "%s|%u\n", seen.c_str(), run_state.open_failure);
  _exit(0);
}

TEST_F(WalkTest, ADirectoryThatCannotBeReadIsReportedWhereItStands) {
  make_file("a/1.txt");
  make_file("a/locked/2.txt");
  make_file("b/3.txt");
  make_file("locked/4.txt");
  ASSERT_EQ(chmod(tree_.root().c_str(), 0755), 0);
  for (const char* d : {"a", "b"}) ASSERT_EQ(chmod(d, 0755), 0);
  ASSERT_EQ(chmod("a/locked", 0), 0);
  ASSERT_EQ(chmod("locked", 0), 0);
  // The messages are captured apart from the names: both in walk order.
  EXPECT_EXIT(walk_past_unreadable_directories(), ::testing::ExitedWithCode(0),
              "^<a/1.txt><b/3.txt>\n"
              "Can't Open a/locked/\n\n"
              "Can't Open locked/\n\n"
              "Can't Open locked/\n\\|1\n$");
  chmod("a/locked", 0755);
  chmod("locked", 0755);
}

}  // namespace
}  // namespace vornik
