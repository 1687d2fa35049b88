// What a descent through a tree relies on: one reading of a directory gives
// the files and sub-directories that separate listings give, in byte order
// (checked against a listing made here with the plain system calls), and a
// file opened by its own name in a held directory is the file its whole path
// names, or is refused so that the whole path is used.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../input/scan_files_test_tree.h"
#include "platform/directory.h"
#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/stream.h"

namespace vornik {
namespace {

using test::make_file;
using Names = std::vector<std::string>;

constexpr uint32_t kFiles = kAttrArchive | kAttrReadOnly;

// The names of a directory as the system lists them, "." and ".." left out,
// sorted by unsigned byte values.
Names raw_names(const std::string& dir) {
  Names names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (struct dirent* de = readdir(d)) {
    std::string n = de->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) {
                                          return static_cast<unsigned char>(x) <
                                                 static_cast<unsigned char>(y);
                                        });
  });
  return names;
}

// The files of a directory the way the rule states it: a name beginning
// with "." only with the hidden bit, the status with links followed, no
// directories, anything but a regular file only with the system bit.
Names reference_files(const std::string& dir, uint32_t mask) {
  Names out;
  for (const std::string& n : raw_names(dir)) {
    if (n[0] == '.' && !(mask & kAttrHidden)) continue;
    struct stat st;
    if (stat((dir + n).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode) && !(mask & kAttrSystem)) continue;
    out.push_back(n);
  }
  return out;
}

// Sub-directories: visible names whose own status (links not followed) is a
// directory.
Names reference_subdirectories(const std::string& dir) {
  Names out;
  for (const std::string& n : raw_names(dir)) {
    struct stat st;
    if (n[0] != '.' && lstat((dir + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(n);
  }
  return out;
}

Names names_of(const std::vector<DirEntry>& entries) {
  Names n;
  for (const DirEntry& e : entries) n.push_back(e.name);
  return n;
}

class DescentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"B", "_x", "a", "a-b", "a.b.c", "a.c", "A.C", "~t", "\xC3\xA9",
                          ".hidden", "a.d/in", "Sub/in", "sub/in", ".git/in", "z-z/in"})
      make_file(f);
    ASSERT_EQ(chmod("a.c", 0444), 0);
    ASSERT_EQ(symlink("sub", "dirlink"), 0);
    ASSERT_EQ(symlink("a.c", "filelink"), 0);
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    ASSERT_EQ(symlink("loop", "loop"), 0);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    ASSERT_EQ(mkfifo("sub/.hfifo", 0644), 0);
  }
  test::TempTree tree_;
};

TEST_F(DescentTest, OneReadingGivesTheFilesAndSubDirectoriesOfTheSeparateRules) {
  // Pinned once by hand: bytes order "A" < "B" < "_" < "a" < "~" < 0xC3, and
  // "a" < "a-b" < "a.b.c" < "a.c" by their second bytes.
  DirectoryListing listing;
  read_directory("", kFiles, true, true, &listing);
  EXPECT_EQ(names_of(listing.files),
            (Names{"A.C", "B", "_x", "a", "a-b", "a.b.c", "a.c", "filelink", "~t", "\xC3\xA9"}));
  EXPECT_EQ(listing.subdirectories, (Names{"Sub", "a.d", "sub", "z-z"}));

  for (const char* dir : {"", "sub/", "Sub/", "nosuch/"}) {
    for (uint32_t mask : {kFiles, kFiles | kAttrHidden, kFiles | kAttrSystem,
                          kFiles | kAttrHidden | kAttrSystem}) {
      read_directory(dir, mask, true, true, &listing);
      std::vector<DirEntry> separate = list_directory(dir, mask);
      EXPECT_EQ(names_of(listing.files), reference_files(dir, mask)) << dir << " " << mask;
      ASSERT_EQ(listing.files.size(), separate.size()) << dir << " " << mask;
      for (size_t i = 0; i < separate.size(); ++i) {
        const DirEntry& a = listing.files[i];
        const DirEntry& b = separate[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.attributes, b.attributes) << a.name;
        EXPECT_EQ(a.file_size, b.file_size) << a.name;
        EXPECT_EQ(a.write_date, b.write_date) << a.name;
        EXPECT_EQ(a.write_time, b.write_time) << a.name;
        EXPECT_EQ(a.access_date, b.access_date) << a.name;
        EXPECT_EQ(a.access_time, b.access_time) << a.name;
      }
      EXPECT_EQ(listing.subdirectories, reference_subdirectories(dir)) << dir;
      EXPECT_EQ(listing.subdirectories, names_of(list_directory(dir, kAttrDirectory))) << dir;
    }
  }
  // The read-only file and the link to it carry the attribute of the file.
  read_directory("", kFiles, true, false, &listing);
  for (const DirEntry& e : listing.files) {
    bool read_only = e.name == "a.c" || e.name == "filelink";
    EXPECT_EQ(e.attributes, kAttrArchive | (read_only ? kAttrReadOnly : 0)) << e.name;
  }
}

TEST_F(DescentTest, AReadingGivesOnlyWhatIsAskedForAndStartsEmpty) {
  DirectoryListing listing;
  read_directory("", kFiles, true, true, &listing);
  ASSERT_FALSE(listing.files.empty());
  read_directory("", kFiles, false, true, &listing);
  EXPECT_TRUE(listing.files.empty());
  EXPECT_EQ(listing.subdirectories, (Names{"Sub", "a.d", "sub", "z-z"}));
  read_directory("", kFiles, true, false, &listing);
  EXPECT_TRUE(listing.subdirectories.empty());
  EXPECT_EQ(listing.files.size(), 10u);
  read_directory("nosuch/", kFiles, true, true, &listing);
  EXPECT_TRUE(listing.files.empty());
  EXPECT_TRUE(listing.subdirectories.empty());
}

// Asks for the names it is handed and keeps those of one length.
class LengthFilter : public NameFilter {
 public:
  explicit LengthFilter(size_t length) : length_(length) {}
  bool wants(const std::string& name) override {
    asked.push_back(name);
    return name.size() == length_;
  }
  Names asked;

 private:
  size_t length_;
};

// A reading that takes the listing's kinds for regular files (and, with the
// kinds emulated as unknown, one that must look every entry up) selects the
// files and sub-directories of the rules; the links, devices and pipes among
// them still need their status. A filter is asked once for each candidate
// name and never for a directory.
TEST_F(DescentTest, AReadingWithoutStatusSelectsWhatTheRulesSelect) {
  ASSERT_EQ(symlink("/dev/null", "devlink"), 0);
  ASSERT_EQ(symlink("a.d", "dirlink2"), 0);
  make_file("sub/deeper/x");
  for (bool unknown : {false, true}) {
    set_listed_kinds_unknown(unknown);
    for (const char* dir : {"", "sub/", "nosuch/"}) {
      for (uint32_t mask : {kFiles, kFiles | kAttrHidden, kFiles | kAttrSystem}) {
        DirectoryListing full, quick;
        read_directory(dir, mask, true, true, &full);
        read_directory(dir, mask, true, true, &quick, nullptr, nullptr, false);
        EXPECT_EQ(names_of(quick.files), reference_files(dir, mask)) << dir << mask << unknown;
        EXPECT_EQ(quick.subdirectories, reference_subdirectories(dir)) << dir << unknown;
        EXPECT_EQ(quick.failed, full.failed);
        ASSERT_EQ(quick.files.size(), full.files.size());
        for (size_t i = 0; i < quick.files.size(); ++i) {
          const DirEntry& q = quick.files[i];
          const DirEntry& f = full.files[i];
          // Only the read-only bit can be missing where no status was taken.
          EXPECT_EQ(q.attributes & ~kAttrReadOnly, f.attributes & ~kAttrReadOnly) << q.name;
          if (q.attributes & kAttrSystem) {
            EXPECT_EQ(q.write_date, f.write_date) << q.name;
          }
        }
        // The system entries are known as such whether or not they were looked up.
        bool has_devlink = false;
        for (const DirEntry& e : quick.files)
          if (e.name == "devlink") has_devlink = (e.attributes & kAttrSystem) != 0;
        EXPECT_EQ(has_devlink, *dir == 0 && (mask & kAttrSystem) != 0) << unknown;
      }
    }
    LengthFilter filter(1);
    DirectoryListing listing;
    read_directory("", kFiles, true, true, &listing, nullptr, &filter, false);
    EXPECT_EQ(names_of(listing.files), (Names{"B", "a"})) << unknown;
    // Visible non-directories only, in byte order, each once.
    Names candidates;
    for (const std::string& n : raw_names("")) {
      struct stat st;
      if (n[0] != '.' && !(lstat(n.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) candidates.push_back(n);
    }
    EXPECT_EQ(filter.asked, candidates) << unknown;
    EXPECT_EQ(listing.subdirectories, (Names{"Sub", "a.d", "sub", "z-z"})) << unknown;
  }
  set_listed_kinds_unknown(false);
}

TEST(PackTime, RepeatedAndAlternatingTimesPackAsFreshOnes) {
  // Entries pack their write and access times in turn, many of them alike:
  // every packing must be the one local time gives, however the times
  // repeat.
  const int64_t base = test::local_time(2020, 6, 30, 23, 59, 58);
  const int64_t times[] = {base, base + 1, base, base + 1, base + 2, base, base + 86400,
                           base + 2, base + 2, 0, base, 0, 0, base + 86400};
  for (int64_t t : times) {
    time_t tt = static_cast<time_t>(t);
    struct tm tmv;
    ASSERT_NE(localtime_r(&tt, &tmv), nullptr);
    uint16_t want_date = (1u << 5) | 1u, want_time = 0;
    if (tmv.tm_year + 1900 >= 1980) {
      want_date = static_cast<uint16_t>(((tmv.tm_year + 1900 - 1980) << 9) |
                                        ((tmv.tm_mon + 1) << 5) | tmv.tm_mday);
      want_time = static_cast<uint16_t>((tmv.tm_hour << 11) | (tmv.tm_min << 5) | (tmv.tm_sec / 2));
    }
    uint16_t date = 0, time = 0;
    pack_time(t, &date, &time);
    EXPECT_EQ(date, want_date) << t;
    EXPECT_EQ(time, want_time) << t;
  }
}

TEST(Paths, ANameJoinsUnchangedUnlessTheMappingWouldTakeItApart) {
  struct Case {
    const char* dir;
    const char* name;
  } cases[] = {
      {"", "a.c"},   {"sub/", "a.c"}, {"sub\\", "a.c"}, {"c:", "a.c"},   {"c:sub\\", "a.c"},
      {"", "c:a.c"}, {"", "c:"},      {"c", ":a.c"},    {"/", ":a.c"},   {"sub/", "b\\c"},
      {"", "1:a"},   {"", "c"},       {"x:", "c:a"},    {"sub/", "c:a"}, {"\\", "a"},
  };
  for (const Case& c : cases) {
    std::string dir = c.dir, name = c.name;
    // The definition: the whole path maps to the directory's mapping and
    // the name itself.
    bool expected = system_path(dir + name) == system_path(dir) + name;
    EXPECT_EQ(joins_unchanged(dir, name), expected) << dir << " + " << name;
  }
  EXPECT_TRUE(joins_unchanged("sub/", "a.c"));
  EXPECT_FALSE(joins_unchanged("", "c:a.c"));
  EXPECT_FALSE(joins_unchanged("sub/", "b\\c"));
}

// The identity of the file a stream has open.
FileKey key_of(Stream* s) {
  FileKey k;
  EXPECT_NE(s, nullptr);
  if (s) {
    EXPECT_TRUE(file_key_of(s->fd(), &k));
  }
  return k;
}

TEST_F(DescentTest, AHeldDirectoryOpensTheFileTheWholePathNamesOrRefuses) {
  make_file("sub/b\\c.txt", "backslash in the name\n");
  make_file("sub/b/c.txt", "the file below b\n");
  make_file("c:x.txt", "colon in the name\n");
  make_file("x.txt", "plain\n");
  make_file("deep/er/f.txt", "deep\n");
  ASSERT_EQ(mkdir("dir.c", 0755), 0);
  struct Case {
    const char* dir;
    const char* name;
    bool relative;  // opened by the name in the held directory
  } cases[] = {
      {"", "a.c", true},           {"sub/", "in", true},      {"sub\\", "in", true},
      {"c:", "x.txt", true},       {"c:deep\\er/", "f.txt", true},
      {"sub/", "b\\c.txt", false},  // the whole path names sub/b/c.txt
      {"", "c:x.txt", false},       // the whole path names x.txt
      {"sub", "in", false},         // no separator: the whole path is "subin"
      {"nosuch/", "a.c", false},    {"deep/er/", "f.txt", true},
      {"", "x.txt", true},
  };
  HeldDirectory held;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
    int dir_fd = -2;
    bool relative = held.holds(c.dir, c.name, &dir_fd);
    EXPECT_EQ(relative, c.relative);
    if (!relative) continue;
    EXPECT_EQ(dir_fd == AT_FDCWD, system_path(c.dir).empty());
    Stream* by_entry = Stream::open_at(dir_fd, c.name, "x", "rb", false);
    Stream* by_path = Stream::open(std::string(c.dir) + c.name, "rb");
    EXPECT_EQ(key_of(by_entry), key_of(by_path));
    if (by_entry) by_entry->close();
    if (by_path) by_path->close();
  }
  // The refused cases open another file, or none, by their name alone.
  Stream* whole = Stream::open("sub/b\\c.txt", "rb");
  int fd = open("sub", O_RDONLY | O_DIRECTORY);
  Stream* own = Stream::open_at(fd, "b\\c.txt", "x", "rb", false);
  EXPECT_FALSE(key_of(whole) == key_of(own));
  whole->close();
  own->close();
  close(fd);

  // A directory that is held stays held for its files; release closes it.
  int first = -1, second = -1;
  ASSERT_TRUE(held.holds("sub/", "in", &first));
  ASSERT_TRUE(held.holds("sub/", "b", &second));
  EXPECT_EQ(first, second);
  held.release();
  EXPECT_EQ(fcntl(first, F_GETFD), -1);
}

FileKey key_of_fd(int fd) {
  FileKey k;
  EXPECT_TRUE(file_key_of(fd, &k));
  return k;
}

// The identity of a directory reached name by name from the current one.
FileKey key_by_names(const std::vector<std::string>& names) {
  int fd = open(".", O_RDONLY | O_DIRECTORY);
  for (const std::string& n : names) {
    int next = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  FileKey k = key_of_fd(fd);
  close(fd);
  return k;
}

TEST_F(DescentTest, AChainOpensDirectoriesWhateverTheLengthOfTheirNames) {
  // 120 levels of 60-byte names: a path of 7,320 bytes.
  const std::string level(60, 'n');
  std::vector<std::string> names;
  std::string path;
  int fd = open(".", O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 120; ++i) {
    ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
    int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    names.push_back(level);
    path += level + "/";
  }
  close(fd);
  ASSERT_GT(path.size(), 4096u);
  const FileKey deepest = key_by_names(names);
  const std::string absolute = tree_.root() + "/";
  std::string cwd_key = path.substr(0, (level.size() + 1) * 3);  // three levels down
  struct Case {
    std::string dir;
    FileKey want;
  } cases[] = {
      {path, deepest},                          // from nothing, piece by piece
      {path, deepest},                          // held
      {path.substr(0, path.size() - 1), deepest},  // without the final "/"
      {cwd_key, key_by_names({level, level, level})},
      {cwd_key + level + "//" + level + "/", key_by_names({level, level, level, level, level})},
      {absolute + path, deepest},
      {level + "/../sub/", key_by_names({"sub"})},
      {"sub/", key_by_names({"sub"})},
      {"a.d", key_by_names({"a.d"})},
      {"", key_by_names({})},
      {path, deepest},                          // again after the others
  };
  struct Fd {
    int fd = open(".", O_RDONLY | O_DIRECTORY);
    ~Fd() { close(fd); }
    int get() const { return fd; }
  } cwd;
  DirectoryChain chain;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir.substr(0, 80) + " (" + std::to_string(c.dir.size()) + " bytes)");
    int got = chain.open(c.dir);
    ASSERT_NE(got, -1) << strerror(errno);
    EXPECT_EQ(key_of_fd(got == AT_FDCWD ? cwd.get() : got), c.want);
  }
  errno = 0;
  EXPECT_EQ(chain.open(path + "nosuch/"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(chain.open("a.c/"), -1);
  EXPECT_EQ(errno, ENOTDIR);
  int held = chain.open("sub/");
  chain.release();
  EXPECT_EQ(fcntl(held, F_GETFD), -1);

  // A file at the bottom is looked up and listed relative to the chain.
  int bottom = chain.open(path);
  ASSERT_GE(bottom, 0);
  int f = openat(bottom, "x.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(f, 0);
  close(f);
  DirEntry e;
  EXPECT_TRUE(lookup_entry_in(&chain, path, "x.txt", &e));
  EXPECT_EQ(e.name, "x.txt");
  EXPECT_FALSE(lookup_entry_in(&chain, path, "nosuch", &e));
  DirectoryListing listing;
  read_directory(path, kFiles, true, true, &listing);
  EXPECT_EQ(names_of(listing.files), Names{"x.txt"});
  EXPECT_FALSE(listing.failed);
  read_directory(path + "nosuch/", kFiles, true, true, &listing, &chain);
  EXPECT_TRUE(listing.failed);
  EXPECT_TRUE(listing.missing);
  // Taken apart bottom up, relative to each parent, before the tree goes.
  ASSERT_EQ(unlinkat(bottom, "x.txt", 0), 0);
  chain.release();
  for (size_t depth = names.size(); depth > 0; --depth) {
    std::vector<std::string> parent(names.begin(), names.begin() + static_cast<long>(depth) - 1);
    int pfd = open(".", O_RDONLY | O_DIRECTORY);
    for (const std::string& n : parent) {
      int next = openat(pfd, n.c_str(), O_RDONLY | O_DIRECTORY);
      close(pfd);
      pfd = next;
    }
    ASSERT_EQ(unlinkat(pfd, level.c_str(), AT_REMOVEDIR), 0);
    close(pfd);
  }
}

TEST_F(DescentTest, OpeningByNameRefusesDirectoriesUnlessTheCallerKnowsBetter) {
  make_file("sub/t.txt", "one\r\ntwo\n");
  int fd = open("sub", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  Stream* in = Stream::open_at(fd, "in", "sub/in", "r", false);
  ASSERT_NE(in, nullptr);
  in->close();
  // A directory is never opened as a file when nothing is known of it.
  EXPECT_EQ(Stream::open_at(AT_FDCWD, "sub", "sub", "r", false), nullptr);
  EXPECT_EQ(Stream::open_at(fd, "nosuch", "sub/nosuch", "r", false), nullptr);
  // Known to be regular or not, a file reads the same, translated in text
  // mode and untranslated in binary mode.
  for (bool known : {false, true}) {
    for (const char* mode : {"r", "rb"}) {
      Stream* s = Stream::open_at(fd, "t.txt", "sub/t.txt", mode, known);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->name(), "sub/t.txt");
      EXPECT_EQ(s->binary(), mode[1] == 'b');
      char buf[64];
      size_t got = 0;
      while (size_t k = s->read(buf + got, sizeof buf - got)) got += k;
      EXPECT_EQ(std::string(buf, got), mode[1] == 'b' ? "one\r\ntwo\n" : "one\ntwo\n");
      s->close();
    }
  }
  close(fd);
}

}  // namespace
}  // namespace vornik
