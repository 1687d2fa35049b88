// Files that take the place of their name only when complete.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "support/files.h"

namespace vornik {
namespace {

using vornik::test::read_file;
using vornik::test::write_file;

// Gives each test an empty directory of its own, so a test can compare the complete list of names
// and notice any copy left behind.
class ReplacingStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vornik_replacing_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Hidden names are included, so an unfinished copy shows up. The result is sorted because
  // readdir promises no order, and it is empty if the directory cannot be opened.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir_.c_str());
    while (dirent* e = d ? ::readdir(d) : nullptr) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    if (d) ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string dir_;
};

TEST_F(ReplacingStreamTest, TheNameKeepsWhatItHeldUntilTheCommit) {
  write_file(path("out.rpl"), "earlier\n");
  Stream* s = Stream::create_replacing(path("out.rpl"), "wb");
  ASSERT_NE(s, nullptr);
  s->write("new text\n", 9);
  // Pushes the text out of the stream's buffer, so that the old contents read next show it went
  // elsewhere and is not merely waiting.
  s->flush();
  EXPECT_EQ(read_file(path("out.rpl")), "earlier\n");
  // The copy being written is hidden and tells what it is.
  std::vector<std::string> during = names();
  // The name itself and the copy. "." sorts before "o", so the copy is during[0].
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[0].rfind(".out.rpl.vornik-", 0), 0u) << during[0];
  // Each stream in these tests is ended by either commit or close, never by both.
  EXPECT_TRUE(s->commit());
  EXPECT_EQ(read_file(path("out.rpl")), "new text\n");
  EXPECT_EQ(names(), std::vector<std::string>{"out.rpl"});
}

TEST_F(ReplacingStreamTest, ACloseWithoutCommitLeavesNothingBehind) {
  // The round with an earlier file comes first and unlinks it at its end, so the second round
  // starts with an empty directory.
  for (bool existed : {true, false}) {
    if (existed) write_file(path("out.rpl"), "earlier\n");
    Stream* s = Stream::create_replacing(path("out.rpl"), "w");
    ASSERT_NE(s, nullptr);
    s->write("part of a co", 12);
    s->close();
    if (existed) {
      EXPECT_EQ(read_file(path("out.rpl")), "earlier\n");
      EXPECT_EQ(names(), std::vector<std::string>{"out.rpl"});
      ::unlink(path("out.rpl").c_str());
    } else {
      EXPECT_TRUE(names().empty());
    }
  }
}

TEST_F(ReplacingStreamTest, TheNewFileHasThePermissionsOfANewlyCreatedOne) {
  for (mode_t mask : {022, 077, 002}) {
    // The umask belongs to the whole process, so the old one is put back at the end of the round.
    mode_t old = ::umask(mask);
    write_file(path("kept.rpl"), "x");
    ::chmod(path("kept.rpl").c_str(), 0600);
    for (const char* name : {"new.rpl", "kept.rpl"}) {
      Stream* s = Stream::create_replacing(path(name), "w");
      ASSERT_NE(s, nullptr);
      ASSERT_TRUE(s->commit());
      struct stat st;
      ASSERT_EQ(::stat(path(name).c_str(), &st), 0);
      // Masks 022, 077 and 002 give 0644, 0600 and 0664. The replaced file had 0600, so the first
      // and last masks show that its mode is not carried over.
      EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name << " umask " << mask;
      ::unlink(path(name).c_str());
    }
    ::umask(old);
  }
}

TEST_F(ReplacingStreamTest, ANameAsLongAsTheSystemAllowsCanBeReplaced) {
  // 255 bytes is the usual limit for one name, so the copy's name cannot be this one with
  // something added.
  const std::string name(255, 'n');
  write_file(path(name), "earlier\n");
  Stream* s = Stream::create_replacing(path(name), "wb");
  ASSERT_NE(s, nullptr);
  s->write("new\n", 4);
  ASSERT_TRUE(s->commit());
  EXPECT_EQ(read_file(path(name)), "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{name});
}

TEST_F(ReplacingStreamTest, ASymbolicLinkHasTheFileItLeadsToReplaced) {
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
  write_file(path("sub/real.txt"), "earlier\n");
  // The target is relative to the directory holding the link, not to the working directory.
  ASSERT_EQ(::symlink("sub/real.txt", path("link.txt").c_str()), 0);
  Stream* s = Stream::create_replacing(path("link.txt"), "wb");
  ASSERT_NE(s, nullptr);
  s->write("new\n", 4);
  ASSERT_TRUE(s->commit());
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and miss that the link had been
  // replaced by a file.
  ASSERT_EQ(::lstat(path("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(path("sub/real.txt")), "new\n");
}

TEST_F(ReplacingStreamTest, ANameThatIsNoRegularFileIsWrittenDirectly) {
  // A device is never replaced by a file of that name.
  Stream* s = Stream::create_replacing("/dev/null", "wb");
  ASSERT_NE(s, nullptr);
  s->write("gone\n", 5);
  EXPECT_TRUE(s->commit());
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // A directory cannot be opened for writing, so it is refused.
  ASSERT_EQ(::mkdir(path("taken").c_str(), 0755), 0);
  EXPECT_EQ(Stream::create_replacing(path("taken"), "w"), nullptr);
  EXPECT_EQ(names(), std::vector<std::string>{"taken"});
}

TEST_F(ReplacingStreamTest, AFileTheUserMayNotWriteStaysRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
  write_file(path("ro.rpl"), "read-only\n");
  ::chmod(path("ro.rpl").c_str(), 0444);
  // The directory is writable, so a rename over the file would succeed; the refusal has to come
  // from the file's own permissions.
  EXPECT_EQ(Stream::create_replacing(path("ro.rpl"), "w"), nullptr);
  EXPECT_EQ(read_file(path("ro.rpl")), "read-only\n");
  EXPECT_EQ(names(), std::vector<std::string>{"ro.rpl"});
}

TEST_F(ReplacingStreamTest, ADirectoryThatCannotTakeTheCopyRefusesTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write any directory";
  ASSERT_EQ(::mkdir(path("locked").c_str(), 0755), 0);
  // The file itself stays writable; only its directory will refuse new entries.
  write_file(path("locked/out.rpl"), "earlier\n");
  ::chmod(path("locked").c_str(), 0555);
  // Written in place it could be left cut short: refused instead.
  EXPECT_EQ(Stream::create_replacing(path("locked/out.rpl"), "w"), nullptr);
  ::chmod(path("locked").c_str(), 0755);
  // The directory is writable again by now, which TearDown needs to remove the file in it.
  EXPECT_EQ(read_file(path("locked/out.rpl")), "earlier\n");
}

}  // namespace
}  // namespace vornik
