// The descent through a tree of nested sub-directories with names that sort
// in tricky ways (case, "-", "." and "_" next to the separator, bytes above
// 0x7F): the order of the found files against a walk made here with plain
// system calls, every found file opened as the file its name names, and
// files or directories that vanish between the listing and the opening.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "input/record_buffer.h"
#include "input/scan_files.h"
#include "run/name_set.h"
#include "platform/directory.h"
#include "platform/stream.h"
#include "run/run_state.h"
#include "run/scan_walk.h"
#include "scan_files_walk_support.h"

namespace vornik {
namespace {

using test::make_file;
using test::take_names;
using test::Visit;
using test::WalkTest;
using Names = std::vector<std::string>;

bool byte_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

Names sorted_names(const std::string& dir) {
  Names names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (struct dirent* de = readdir(d)) {
    std::string n = de->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end(), byte_less);
  return names;
}

// The rule of the descent, written out with recursion on a small tree: the
// selected regular files of a directory (links followed, hidden names
// never), then everything below each visible real sub-directory in byte
// order.
template <typename Selects>
void reference_walk(const std::string& dir, Selects selects, Names* out) {
  Names names = sorted_names(dir);
  for (const std::string& n : names) {
    struct stat st;
    if (n[0] != '.' && stat((dir + n).c_str(), &st) == 0 && S_ISREG(st.st_mode) && selects(n))
      out->push_back(dir + n);
  }
  for (const std::string& n : names) {
    struct stat st;
    if (n[0] != '.' && lstat((dir + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      reference_walk(dir + n + "/", selects, out);
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every file holds its own path, so reading it tells which file was opened.
void make_tree() {
  for (const char* f :
       {"a.txt", "A.TXT", "a-b.txt", "a.b.txt", "a_b.txt", "b.c", "x", "a/a.txt", "a/z.txt",
        "a/B/a.txt", "a/b/a.txt", "a/b/c/d/e.txt", "a-/1.txt", "a.d/2.txt", "a_/3.txt",
        "A/4.txt", "\xC3\xA9/5.txt", "z/.hidden.txt", "z/y.Txt", "z/.git/6.txt", "z/e/f/g/h/i.txt",
        "empty/deeper/j.txt", "r.txt", "a/r.txt", "a/b/c/r.txt", "z/r.txt"})
    make_file(f, std::string(f) + "\n");
  std::filesystem::create_directory("nofiles");
  std::filesystem::create_directory_symlink("a", "dirlink");
  std::filesystem::create_symlink("a/z.txt", "filelink.txt");
  std::filesystem::create_symlink("nowhere.txt", "dangling.txt");
  std::filesystem::create_symlink("/dev/null", "a/devnull.txt");
  mkfifo("a/pipe.txt", 0644);
}

class ScanFileTree : public WalkTest {
 protected:
  ScanFileTree() { make_tree(); }
};

TEST_F(ScanFileTree, FoundFilesComeInTheOrderOfTheRule) {
  struct Case {
    const char* spec;
    bool (*selects)(const std::string&);
  } cases[] = {
      {"*.txt", [](const std::string& n) { return lower(n).size() > 4 && lower(n).ends_with(".txt"); }},
      {"*", [](const std::string&) { return true; }},
      {"!*.txt", [](const std::string& n) { return !(lower(n).size() > 4 && lower(n).ends_with(".txt")); }},
      {"r.txt", [](const std::string& n) { return n == "r.txt"; }},
  };
  // Also where the file system reports no kinds and every entry is looked up.
  for (bool unknown : {false, true}) {
    set_listed_kinds_unknown(unknown);
    for (const Case& c : cases) {
      Names expected;
      reference_walk("", c.selects, &expected);
      ASSERT_FALSE(expected.empty()) << c.spec;
      EXPECT_EQ(take_names(find_scan_files(c.spec, kScanFileAttributes,
                                           kSearchFiles | kSearchRecurse, build_name_set)),
                expected)
          << c.spec << unknown;
      // Taken one at a time, the search gives the same list.
      ScanFileSearch search(c.spec, kScanFileAttributes, kSearchFiles | kSearchRecurse,
                            build_name_set);
      Names one_by_one;
      while (RecordBuffer* rb = search.next()) {
        one_by_one.push_back(rb->dir_path + rb->file_name);
        delete rb;
      }
      EXPECT_EQ(one_by_one, expected) << c.spec << unknown;
      EXPECT_EQ(search.next(), nullptr);
    }
  }
  set_listed_kinds_unknown(false);
  // The start of the order pinned by hand: names before the directories,
  // "A.TXT" < "a-b" < "a.b" < "a.txt" < "a_b" < "filelink", then "A/",
  // "a/" (with "B/" before "b/"), "a-/", "a.d/", "a_/".
  Names all = take_names(find_scan_files("*.txt", kScanFileAttributes,
                                         kSearchFiles | kSearchRecurse, build_name_set));
  Names head(all.begin(), all.begin() + 15);
  EXPECT_EQ(head, (Names{"A.TXT", "a-b.txt", "a.b.txt", "a.txt", "a_b.txt", "filelink.txt",
                         "r.txt", "A/4.txt", "a/a.txt", "a/r.txt", "a/z.txt", "a/B/a.txt",
                         "a/b/a.txt", "a/b/c/r.txt", "a/b/c/d/e.txt"}));
  // A directory written with a drive and backslashes is kept as written.
  EXPECT_EQ(take_names(find_scan_files("c:a\\b\\*.txt", kScanFileAttributes,
                                       kSearchFiles | kSearchRecurse, build_name_set)),
            (Names{"c:a\\b\\a.txt", "c:a\\b\\c/r.txt", "c:a\\b\\c/d/e.txt"}));
}

TEST_F(ScanFileTree, EveryFoundFileOpensAsTheFileItsNameNames) {
  start({"-S", "*.txt", "c:a\\b\\*.txt", "A.TXT", "a\\b/a.txt"});
  std::vector<Visit> visits = visit_all([&](const Visit&) {});
  Names expected;
  reference_walk("", [](const std::string& n) { return lower(n).ends_with(".txt"); }, &expected);
  for (const char* more : {"c:a\\b\\a.txt", "c:a\\b\\c/r.txt", "c:a\\b\\c/d/e.txt", "A.TXT",
                           "a\\b/a.txt"})
    expected.push_back(more);
  EXPECT_EQ(WalkTest::names(visits), expected);
  for (const Visit& v : visits) EXPECT_TRUE(v.opened) << v.name;

  // Read through the walk: each file's text is its own path (the link's is
  // its target's).
  start({"-S", "*.txt", "c:a\\b\\*.txt"});
  for (;;) {
    RecordBuffer* rb = next_scan_file();
    if (!rb) break;
    ASSERT_NE(rb->input, nullptr) << run_state.current_file_name;
    char buf[256];
    size_t got = 0;
    while (size_t k = rb->input->read(buf + got, sizeof buf - got)) got += k;
    std::string name = run_state.current_file_name;
    if (name == "filelink.txt") name = "a/z.txt";
    if (name.starts_with("c:")) name = name.substr(2);
    for (char& ch : name)
      if (ch == '\\') ch = '/';
    EXPECT_EQ(std::string(buf, got), name + "\n");
    release_scan_file(rb);
  }
}

// While a/a.txt is current, the rest of a/ loses a file, a/b/ its whole
// sub-tree, and z/ (not read yet) gains a file. A directory is read when the
// walk comes to it, so a/b/ is reported as a directory that is no longer
// there and z/new.txt is found; a run that writes files has listed the
// whole tree before its first file, so it refuses every vanished file and
// never finds the new one (it could be a file the run wrote).
TEST_F(ScanFileTree, ChangesDuringTheWalkAreSeenWhereTheWalkReadsTheDirectory) {
  struct Case {
    bool writes;
    Names refused;
    std::string said;
    bool finds_new;
  } cases[] = {
      {false, {"a/r.txt"}, "\nCan't Open a/r.txt\n\nCan't Open a/b/\n", true},
      {true,
       {"a/r.txt", "a/b/a.txt", "a/b/c/r.txt", "a/b/c/d/e.txt"},
       "\nCan't Open a/r.txt\n\nCan't Open a/b/a.txt\n"
       "\nCan't Open a/b/c/r.txt\n\nCan't Open a/b/c/d/e.txt\n",
       false},
  };
  for (const Case& c : cases) {
    for (const auto& entry : std::filesystem::directory_iterator("."))
      std::filesystem::remove_all(entry.path());
    make_tree();
    run_settings = Settings();
    run_settings.replace = c.writes ? 1 : 0;
    run_state.open_failure = 0;
    start({"-S", "*.txt"});
    std::string said;
    std::vector<std::string> opened, refused;
    bool changed = false;
    for (;;) {
      test::CaptureStdout out;
      RecordBuffer* rb = next_scan_file();
      said += out.finish();
      if (!rb) break;
      (rb->input ? opened : refused).push_back(run_state.current_file_name);
      if (!changed && run_state.current_file_name == "a/a.txt") {
        changed = true;
        ASSERT_EQ(unlink("a/r.txt"), 0);
        std::filesystem::remove_all("a/b");
        make_file("z/new.txt");
      }
      release_scan_file(rb);
    }
    run_settings.replace = 0;
    EXPECT_EQ(refused, c.refused) << c.writes;
    EXPECT_EQ(said, c.said) << c.writes;
    EXPECT_EQ(run_state.open_failure, 1u);
    EXPECT_EQ(std::find(opened.begin(), opened.end(), "z/new.txt") != opened.end(), c.finds_new)
        << c.writes;
    // The files around them still open.
    EXPECT_NE(std::find(opened.begin(), opened.end(), "a/z.txt"), opened.end());
    EXPECT_NE(std::find(opened.begin(), opened.end(), "a/B/a.txt"), opened.end());
    EXPECT_NE(std::find(opened.begin(), opened.end(), "a-/1.txt"), opened.end());
  }
}

}  // namespace
}  // namespace vornik
