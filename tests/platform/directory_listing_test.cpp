// Directory entries as the original system reported them: byte-order
// listings, the attribute word, hidden and system entries left out by the
// mask, directories listed on their own (symbolic links to directories not),
// the packed dates and times, the first-entry lookup with the system's
// wildcards, and one file known under its several names and streams.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/file_identity.h"
#include "platform/stream.h"
#include "../input/scan_files_test_tree.h"

namespace vornik {
namespace {

using test::make_file;
using Names = std::vector<std::string>;

// Keeps the order of the entries, so comparing the result with a Names list checks the sequence as
// well as the contents.
Names names_of(const std::vector<DirEntry>& entries) {
  Names n;
  for (const DirEntry& e : entries) n.push_back(e.name);
  return n;
}

// A mask for plain listings. Entries that carry the hidden, system or directory bit stay out until
// that bit is added to it.
constexpr uint32_t kFiles = kAttrArchive | kAttrReadOnly;

class DirectoryTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test sees the files another one made.
  test::TempTree tree_;
};

TEST_F(DirectoryTest, ListingsAreInByteOrderWithoutHiddenSystemOrDirectoryEntries) {
  // The names tell byte order from an order that ignores case: "B" (0x42) comes before "_x"
  // (0x5F), and that before "a" (0x61). "a" precedes "a.c" because a prefix sorts first.
  // "sub/inner" must not show up in the listing of the top directory.
  for (const char* f : {"b", "a", "B", "_x", "a.c", ".hidden", "sub/inner"}) make_file(f);
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  ASSERT_EQ(symlink("a.c", "link.c"), 0);
  // A link is judged by what it leads to: link.c is listed like the file behind it, while this one
  // leads nowhere and stays out even when the mask has the hidden and system bits.
  ASSERT_EQ(symlink("nowhere", "dangling.c"), 0);
  EXPECT_EQ(names_of(list_directory("", kFiles)), (Names{"B", "_x", "a", "a.c", "b", "link.c"}));
  // The directory may be given with a slash, with no separator or with a backslash, and the
  // listing is the same.
  EXPECT_EQ(names_of(list_directory("sub/", kFiles)), Names{"inner"});
  EXPECT_EQ(names_of(list_directory("sub", kFiles)), Names{"inner"});
  EXPECT_EQ(names_of(list_directory("sub\\", kFiles)), Names{"inner"});
  // A directory that does not exist gives an empty list, just as one without matching entries
  // would.
  EXPECT_EQ(names_of(list_directory("nosuch/", kFiles)), Names{});
  // With the hidden and system bits in the mask those entries come too.
  EXPECT_EQ(names_of(list_directory("", kFiles | kAttrHidden | kAttrSystem)),
            (Names{".hidden", "B", "_x", "a", "a.c", "b", "fifo", "link.c"}));
}

TEST_F(DirectoryTest, DirectoryListingsHoldOnlyRealVisibleDirectories) {
  for (const char* f : {"z/f", "a/f", ".git/f", "file"}) make_file(f);
  // Leads to a real directory, so it would be listed if the link were followed without a check of
  // the entry itself.
  std::filesystem::create_directory_symlink("a", "alink");
  EXPECT_EQ(names_of(list_directory("", kAttrDirectory)), (Names{"a", "z"}));
  for (const DirEntry& e : list_directory("", kAttrDirectory))
    EXPECT_EQ(e.attributes & kAttrDirectory, kAttrDirectory) << e.name;
}

TEST_F(DirectoryTest, AttributesAndSizeFollowTheFile) {
  make_file("rw.txt", "12345");
  make_file("ro.txt", "");
  ASSERT_EQ(chmod("ro.txt", 0444), 0);
  make_file(".dot", "");
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  ASSERT_EQ(mkdir("dir", 0755), 0);
  struct Case {
    const char* path;
    uint32_t attributes;
  } cases[] = {
      {"rw.txt", kAttrArchive},
      {"ro.txt", kAttrArchive | kAttrReadOnly},
      {".dot", kAttrArchive | kAttrHidden},
      {"fifo", kAttrSystem},
      {"dir", kAttrDirectory},
  };
  // The whole attribute word is compared, so a surplus bit fails too: the fifo and the directory
  // must come without the archive bit.
  for (const Case& c : cases) {
    DirEntry e;
    ASSERT_TRUE(lookup_entry(c.path, &e)) << c.path;
    EXPECT_EQ(e.attributes, c.attributes) << c.path;
  }
  DirEntry e;
  ASSERT_TRUE(lookup_entry("rw.txt", &e));
  EXPECT_EQ(e.name, "rw.txt");
  EXPECT_EQ(e.file_size, 5u);
  // The name reported is the last component of the path, not the path as it was given.
  ASSERT_TRUE(lookup_entry("dir/../rw.txt", &e));
  EXPECT_EQ(e.name, "rw.txt");
  EXPECT_FALSE(lookup_entry("nosuch", &e));
  EXPECT_FALSE(lookup_entry("", &e));
}

TEST_F(DirectoryTest, SizesSaturateAtTheLargest32BitValue) {
  int fd = open("big", O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Extends the file without writing data. 5,000,000,000 is above 2^32 - 1, and a size cut to 32
  // bits would read 705,032,704 instead of the largest value.
  bool sparse = ftruncate(fd, 5000000000LL) == 0;
  close(fd);
  if (!sparse) GTEST_SKIP() << "no large sparse file here";
  DirEntry e;
  ASSERT_TRUE(lookup_entry("big", &e));
  EXPECT_EQ(e.file_size, 4294967295u);
}

TEST_F(DirectoryTest, TimesArePackedFromLocalTime) {
  uint16_t date = 0, time = 0;
  pack_time(test::local_time(2001, 2, 3, 4, 5, 7), &date, &time);
  // The year since 1980 stands from bit 9 up, the month from bit 5 and the day below: 2001 gives
  // 21, so the word is 21 * 512 + 2 * 32 + 3 = 10819.
  EXPECT_EQ(date, (21u << 9) | (2u << 5) | 3u);
  // Seconds are kept in units of two, rounded down, so that five bits hold them: 7 becomes 3.
  EXPECT_EQ(time, (4u << 11) | (5u << 5) | 3u);
  pack_time(test::local_time(1980, 1, 1, 0, 0, 0), &date, &time);
  EXPECT_EQ(date, (1u << 5) | 1u);
  EXPECT_EQ(time, 0u);
  // The last moment the format can hold: 2107 - 1980 = 127 fills the seven bits of the year, and
  // second 59 becomes 29.
  pack_time(test::local_time(2107, 12, 31, 23, 59, 59), &date, &time);
  EXPECT_EQ(date, (127u << 9) | (12u << 5) | 31u);
  EXPECT_EQ(time, (23u << 11) | (59u << 5) | 29u);
  // Times before 1980 count as its first second.
  pack_time(test::local_time(1975, 6, 15, 12, 30, 0), &date, &time);
  EXPECT_EQ(date, (1u << 5) | 1u);
  EXPECT_EQ(time, 0u);
}

TEST_F(DirectoryTest, EntriesCarryTheLastWriteAndAccessTimes) {
  make_file("f");
  struct timespec times[2];
  // utimensat takes the access time first and the write time second. The two differ in every
  // field, so swapped results would be noticed.
  times[0].tv_sec = test::local_time(2010, 3, 4, 5, 6, 8);
  times[0].tv_nsec = 0;
  times[1].tv_sec = test::local_time(2011, 7, 8, 9, 10, 12);
  times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, "f", times, 0), 0);
  DirEntry e;
  ASSERT_TRUE(lookup_entry("f", &e));
  EXPECT_EQ(e.access_date, (30u << 9) | (3u << 5) | 4u);
  EXPECT_EQ(e.access_time, (5u << 11) | (6u << 5) | 4u);
  EXPECT_EQ(e.write_date, (31u << 9) | (7u << 5) | 8u);
  EXPECT_EQ(e.write_time, (9u << 11) | (10u << 5) | 6u);
  // The creation fields repeat the last write time.
  EXPECT_EQ(e.create_date, e.write_date);
  EXPECT_EQ(e.create_time, e.write_time);
}

TEST_F(DirectoryTest, FirstEntryUsesTheSystemWildcardsOnly) {
  for (const char* f : {"b.c", "a.c", "ab.c", "[x].c", ".h.c", "sub/s.c"}) make_file(f);
  ASSERT_EQ(mkdir("d.c", 0755), 0);
  struct Case {
    const char* path;
    const char* found;  // nullptr: nothing
  } cases[] = {
      {"*.c", "[x].c"},    // byte order: "[" (0x5B) before "a"
      {"a*", "a.c"},
      {"?.c", "a.c"},
      {"??.c", "ab.c"},
      {"*b*", "ab.c"},
      {"[x].c", "[x].c"},  // brackets are no wildcards for the system
      {"a.c", "a.c"},
      {".h.c", ".h.c"},    // a plain name finds a hidden file
      {"*.h.c", nullptr},  // a listing does not
      {"d.c", nullptr},    // directories are never found
      {"sub/*", "s.c"},
      {"sub\\s.?", "s.c"},
      {"nosuch*", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    DirEntry e;
    // The path holds both the directory and the pattern. Where several entries match, the first in
    // byte order is expected, so "a*" gives "a.c" and not "ab.c".
    bool found = find_first_entry(c.path, kFiles, &e);
    EXPECT_EQ(found, c.found != nullptr) << c.path;
    // The name is compared only when an entry was both expected and found; a disagreement has
    // already been reported above.
    if (found && c.found) {
      EXPECT_EQ(e.name, c.found) << c.path;
    }
  }
}

TEST_F(DirectoryTest, OpenFilesAreKnownAgainUnderAnotherName) {
  make_file("one");
  make_file("two");
  ASSERT_EQ(symlink("one", "alias"), 0);
  // Three separate opens give three descriptors, so equal keys for the first two can only come
  // from the file behind them. open follows the link.
  int a = open("one", O_RDONLY), b = open("alias", O_RDONLY), c = open("two", O_RDONLY);
  FileKey ka, kb, kc;
  ASSERT_TRUE(file_key_of(a, &ka));
  ASSERT_TRUE(file_key_of(b, &kb));
  ASSERT_TRUE(file_key_of(c, &kc));
  EXPECT_EQ(ka, kb);
  EXPECT_FALSE(ka == kc);
  EXPECT_FALSE(file_key_of(-1, &ka));
  close(a);
  close(b);
  close(c);
}

TEST_F(DirectoryTest, ARegularFileIsKnownByAnyOfItsNamesAndOnAnyStreamOpenOnIt) {
  make_file("one");
  make_file("two");
  make_file("sub/three");
  ASSERT_EQ(symlink("one", "alias"), 0);
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  FileKey one, two;
  ASSERT_TRUE(regular_file_key("one", &one));
  ASSERT_TRUE(regular_file_key("two", &two));
  struct Case {
    // regular tells whether a key is expected at all, is_one whether it must equal the key of
    // "one". The directory, the fifo and the missing name get no key.
    const char* name;
    bool regular;
    bool is_one;
  } cases[] = {{"./one", true, true}, {"alias", true, true}, {"sub/../one", true, true}, {"sub\\..\\one", true, true},
               {"two", true, false}, {"sub", false, false}, {"fifo", false, false}, {"nosuch", false, false}};
  for (const Case& c : cases) {
    FileKey k;
    EXPECT_EQ(regular_file_key(c.name, &k), c.regular) << c.name;
    if (c.regular) {
      EXPECT_EQ(k == one, c.is_one) << c.name;
    }
  }
  Stream* s = Stream::open("alias", "rb");
  ASSERT_NE(s, nullptr);
  // From here on this key hides the function open within the test.
  FileKey open;
  EXPECT_TRUE(regular_file_key_of(s->fd(), &open));
  EXPECT_EQ(open, one);
  EXPECT_TRUE(is_open_on(s, one));
  EXPECT_FALSE(is_open_on(s, two));
  // A null stream is accepted and counts as open on no file.
  EXPECT_FALSE(is_open_on(nullptr, one));
  s->close();
}

}  // namespace
}  // namespace vornik
