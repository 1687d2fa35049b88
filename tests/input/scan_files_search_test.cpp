// Scan-file specifications against a small tree: plain names, name sets of
// the extended wildcard syntax (case ignored), negation, sub-directories
// depth first, and the identity a found file carries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/record_buffer.h"
#include "input/scan_files.h"
#include "run/name_set.h"
#include "platform/directory.h"
#include "scan_files_test_tree.h"

namespace vornik {
namespace {

using test::make_file;
using test::take_names;
using Names = std::vector<std::string>;

class ScanFileSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"a.c", "ab.c", "abc.c", "b.h", "Main.C", "notes.txt", "x.obj",
                          ".hidden.c", "report.txt", "sub/report.txt", "sub/s.c",
                          "sub/deeper/d.c", "sub/deeper/report.txt", "sub2/report.txt",
                          ".git/g.c", ".git/report.txt", "only/inner/solo.txt"})
      make_file(f);
    std::filesystem::create_directory_symlink("sub", "link");
    ASSERT_EQ(mkfifo("p.c", 0644), 0);
  }
  Names find(const std::string& spec, bool recurse = false) {
    return take_names(find_scan_files(spec, kScanFileAttributes,
                                      kSearchFiles | (recurse ? kSearchRecurse : 0), build_name_set));
  }
  test::TempTree tree_;
};

TEST_F(ScanFileSearch, PlainNamesAreLookedUpExactly) {
  EXPECT_EQ(find("report.txt"), Names{"report.txt"});
  EXPECT_EQ(find("sub/s.c"), Names{"sub/s.c"});
  // The directory is kept as written, backslashes included.
  EXPECT_EQ(find("sub\\s.c"), Names{"sub\\s.c"});
  // The system's lookup respects case; a symbolic link to a file's
  // directory is followed for a file.
  EXPECT_EQ(find("main.c"), Names{});
  EXPECT_EQ(find("link/s.c"), Names{"link/s.c"});
  EXPECT_EQ(find("nosuch.c"), Names{});
}

TEST_F(ScanFileSearch, PlainNameWithRecursionSearchesEverySubDirectoryDepthFirst) {
  EXPECT_EQ(find("report.txt", true),
            (Names{"report.txt", "sub/report.txt", "sub/deeper/report.txt", "sub2/report.txt"}));
  // Sub-directories are searched although the directory itself selected
  // nothing.
  EXPECT_EQ(find("solo.txt", true), Names{"only/inner/solo.txt"});
}

TEST_F(ScanFileSearch, NameSetsIgnoreCaseAndKeepListingOrder) {
  struct Case {
    const char* spec;
    Names expected;
  } cases[] = {
      {"*.c", {"Main.C", "a.c", "ab.c", "abc.c"}},
      {"*.C", {"Main.C", "a.c", "ab.c", "abc.c"}},
      {"MAIN.*", {"Main.C"}},
      // "?" stands for zero or one character.
      {"a?.c", {"a.c", "ab.c"}},
      // "+" stands for one or more characters.
      {"a+.c", {"ab.c", "abc.c"}},
      {"*.c;*.h", {"Main.C", "a.c", "ab.c", "abc.c", "b.h"}},
      {"*.h;notes.txt", {"b.h", "notes.txt"}},
      {"[a-b]*.c", {"a.c", "ab.c", "abc.c"}},
      {"(a|ab).c", {"a.c", "ab.c"}},
      {"sub/*.c", {"sub/s.c"}},
      {"nosuch/*.c", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.spec), c.expected) << c.spec;
}

TEST_F(ScanFileSearch, AnEmptyAlternativeSelectsNoName) {
  EXPECT_EQ(find("*.h;"), Names{"b.h"});
  EXPECT_EQ(find(";*.h"), Names{"b.h"});
  EXPECT_EQ(find("*.h;;x.obj"), (Names{"b.h", "x.obj"}));
  EXPECT_EQ(find("!*.h;;*.c;*.txt"), Names{"x.obj"});
  // Without an extended character ";" is part of a plain name.
  make_file("a;b");
  EXPECT_EQ(find("a;b"), Names{"a;b"});
}

TEST_F(ScanFileSearch, NameSetsWithRecursionSkipHiddenAndLinkedDirectories) {
  EXPECT_EQ(find("*.c", true),
            (Names{"Main.C", "a.c", "ab.c", "abc.c", "sub/s.c", "sub/deeper/d.c"}));
}

TEST_F(ScanFileSearch, NegationInvertsTheSelectionOfItsSpecificationOnly) {
  EXPECT_EQ(find("!*.c;*.txt;*.h"), Names{"x.obj"});
  EXPECT_EQ(find("!*.obj"),
            (Names{"Main.C", "a.c", "ab.c", "abc.c", "b.h", "notes.txt", "report.txt"}));
  EXPECT_EQ(find("*.obj"), Names{"x.obj"});
  // The system lookup returns only the named file, and negation drops it.
  EXPECT_EQ(find("!report.txt"), Names{});
  EXPECT_EQ(find("!nosuch.txt"), Names{});
  EXPECT_EQ(find("!sub/*.c"), Names{"sub/report.txt"});
}

TEST_F(ScanFileSearch, HiddenSystemAndDirectoryEntriesAreNeverSelectedByASet) {
  // No .hidden.c, no FIFO p.c, no directory, nothing under .git or link/.
  EXPECT_EQ(find("*", true),
            (Names{"Main.C", "a.c", "ab.c", "abc.c", "b.h", "notes.txt", "report.txt", "x.obj",
                   "only/inner/solo.txt", "sub/report.txt", "sub/s.c", "sub/deeper/d.c",
                   "sub/deeper/report.txt", "sub2/report.txt"}));
  // Under negation the directories and hidden files stay unselected too.
  EXPECT_EQ(find("!*.c;*.h;*.txt"), Names{"x.obj"});
}

TEST_F(ScanFileSearch, PlainNamesOfHiddenFilesFindThemButSystemEntriesAndDirectoriesNot) {
  EXPECT_EQ(find(".hidden.c"), Names{".hidden.c"});
  EXPECT_EQ(find("p.c"), Names{});
  EXPECT_EQ(find("sub"), Names{});
  EXPECT_EQ(find("!sub"), Names{});
}

TEST_F(ScanFileSearch, AnEmptyNamePartSelectsNothing) {
  EXPECT_EQ(find("sub/"), Names{});
  EXPECT_EQ(find("sub/", true), Names{});
  EXPECT_EQ(find("!sub/"), Names{});
  EXPECT_EQ(find(""), Names{});
}

TEST_F(ScanFileSearch, FoundFilesCarryTheirIdentityAndNothingElse) {
  make_file("ro.txt", "twelve bytes");
  ASSERT_EQ(chmod("ro.txt", 0444), 0);
  time_t when = test::local_time(2003, 4, 5, 6, 7, 9);
  test::set_mtime("ro.txt", when);
  RecordBuffer* rb = find_scan_files("ro.txt", kScanFileAttributes, kSearchFiles, build_name_set);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb->next, nullptr);
  EXPECT_EQ(rb->file_name, "ro.txt");
  EXPECT_EQ(rb->dir_path, "");
  EXPECT_TRUE(rb->has_dir_path);
  EXPECT_EQ(rb->file_size, 12u);
  EXPECT_EQ(rb->write_date, (23u << 9) | (4u << 5) | 5u);
  EXPECT_EQ(rb->write_time, (6u << 11) | (7u << 5) | 4u);
  EXPECT_EQ(rb->create_date, rb->write_date);
  EXPECT_EQ(rb->attributes, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(rb->input, nullptr);
  EXPECT_EQ(rb->output, nullptr);
  EXPECT_EQ(rb->buf, nullptr);
  EXPECT_EQ(rb->record_number, 0u);
  EXPECT_EQ(rb->data_end, 0u);
  EXPECT_EQ(rb->terminators.kind, TerminatorFinder::Kind::kLineFeed);
  EXPECT_EQ(rb->terminators.set, nullptr);
  EXPECT_FALSE(rb->loaded);
  delete rb;

  rb = find_scan_files("sub/deeper/*.c", kScanFileAttributes, kSearchFiles, build_name_set);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb->file_name, "d.c");
  EXPECT_EQ(rb->dir_path, "sub/deeper/");
  EXPECT_EQ(rb->attributes, kAttrArchive);
  take_names(rb);
}

TEST_F(ScanFileSearch, SearchDirectoryWithAMaskAndNoSetLooksTheMaskUp) {
  EXPECT_EQ(take_names(search_directory("sub/", "s.c", kScanFileAttributes, kSearchFiles,
                                        nullptr, false)),
            Names{"sub/s.c"});
  EXPECT_EQ(take_names(search_directory("sub/", "s.c", kScanFileAttributes, kSearchFiles,
                                        nullptr, true)),
            Names{});
  EXPECT_EQ(take_names(search_directory("", "d.c", kScanFileAttributes,
                                        kSearchFiles | kSearchRecurse, nullptr, false)),
            Names{"sub/deeper/d.c"});
}

// The walk asks only the name set it is handed: the name part it was
// built from, which names it selects, and negation on top of its answer.
std::vector<std::string> built_from;
class EndsInC : public NameSet {
 public:
  bool selects(const std::string& name) override {
    return name.size() > 1 && name.compare(name.size() - 2, 2, ".c") == 0;
  }
};
std::unique_ptr<NameSet> ends_in_c(const std::string& name_part) {
  built_from.push_back(name_part);
  return std::make_unique<EndsInC>();
}

TEST_F(ScanFileSearch, AnExtendedNamePartSelectsWhatTheGivenNameSetSelects) {
  built_from.clear();
  EXPECT_EQ(take_names(find_scan_files("sub/*.h", kScanFileAttributes, kSearchFiles, ends_in_c)),
            Names{"sub/s.c"});
  EXPECT_EQ(take_names(find_scan_files("!sub/?", kScanFileAttributes, kSearchFiles, ends_in_c)),
            Names{"sub/report.txt"});
  EXPECT_EQ(built_from, (std::vector<std::string>{"*.h", "?"}));
  // Without a builder an extended part selects nothing (and its negation
  // everything); a plain name is still looked up.
  EXPECT_EQ(take_names(find_scan_files("sub/*.c", kScanFileAttributes, kSearchFiles, nullptr)),
            Names{});
  EXPECT_EQ(take_names(find_scan_files("!sub/*.c", kScanFileAttributes, kSearchFiles, nullptr)),
            (Names{"sub/report.txt", "sub/s.c"}));
  EXPECT_EQ(take_names(find_scan_files("sub/s.c", kScanFileAttributes, kSearchFiles, nullptr)),
            Names{"sub/s.c"});
}

TEST(NamePartExpressions, EachAlternativeIsAnAnchoredExpressionWithItsNumber) {
  using Items = std::vector<std::pair<std::string, uint32_t>>;
  struct Case {
    const char* part;
    Items items;
    uint32_t alternatives;
  } cases[] = {
      {"*.c", {{"^((.|\\n)*\\.c)$", 1}}, 1},
      {"a?;b+", {{"^(a(.|\\n)?)$", 1}, {"^(b(.|\\n)+)$", 2}}, 2},
      // Empty alternatives keep their numbers but yield no expression.
      {";x*;", {{"^(x(.|\\n)*)$", 2}}, 3},
      // Inside a class the wildcards are members; the negation mark is no
      // member and is copied as it stands.
      {"[*?].[^a*]", {{"^([.*.?]\\.[^a.*])$", 1}}, 1},
  };
  for (const Case& c : cases) {
    NameExpressions got = name_part_expressions(c.part);
    EXPECT_EQ(got.items, c.items) << c.part;
    EXPECT_EQ(got.alternatives, c.alternatives) << c.part;
  }
}

TEST_F(ScanFileSearch, MakeFoundFileCopiesTheEntry) {
  DirEntry e;
  e.name = "n.txt";
  e.attributes = kAttrArchive;
  e.file_size = 77;
  e.write_date = 1;
  e.write_time = 2;
  e.create_date = 3;
  e.create_time = 4;
  e.access_date = 5;
  e.access_time = 6;
  RecordBuffer* rb = make_found_file(e, "c:\\dir\\");
  EXPECT_EQ(rb->file_name, "n.txt");
  EXPECT_EQ(rb->dir_path, "c:\\dir\\");
  EXPECT_TRUE(rb->has_dir_path);
  EXPECT_EQ(rb->file_size, 77u);
  EXPECT_EQ(rb->write_date, 1);
  EXPECT_EQ(rb->write_time, 2);
  EXPECT_EQ(rb->create_date, 3);
  EXPECT_EQ(rb->create_time, 4);
  EXPECT_EQ(rb->access_date, 5);
  EXPECT_EQ(rb->access_time, 6);
  EXPECT_EQ(rb->attributes, kAttrArchive);
  delete rb;
}

}  // namespace
}  // namespace vornik
