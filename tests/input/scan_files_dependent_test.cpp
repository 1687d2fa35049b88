// Dependent-file lines: the staleness test on packed dates and times, the
// dependent file as the output of its targets and the return of the output
// afterwards, and the preview that changes no file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "input/scan_files.h"
#include "platform/stream.h"
#include "run/run_state.h"
#include "run/scan_walk.h"
#include "run/settings.h"
#include "scan_files_walk_support.h"

namespace vornik {
namespace {

using test::file_text;
using test::local_time;
using test::make_file;
using test::set_mtime;
using test::Visit;
using test::WalkTest;

// Fixture for the dependent-line tests: list files, named to the walk as "@files.lst", carry lines
// such as "dep.out: a.c b.c". Targets of a stale line are visited with dep.out as the output, and
// the tests then read dep.out back to see which visits wrote to it.
class DependentTest : public WalkTest {
 protected:
  void SetUp() override {
    // The three targets start with the current time. Tests whose result hangs on age stamp them
    // with set_mtime; those whose dependent does not exist need no stamps, since a missing
    // dependent is stale whatever the targets' ages.
    for (const char* f : {"a.c", "b.c", "c.c"}) make_file(f);
  }
  // Visits the walk and writes a line naming each file to the output in
  // force, as the driver's match output would.
  std::vector<Visit> walk_writing(const std::vector<std::string>& args) {
    start(args);
    return visit_all([](const Visit& v) {
      // Nothing is written while standard output is in force, so a test that captures standard
      // output sees only the walk's own messages.
      if (v.output != Stream::std_out()) v.output->write("hit " + v.name + "\n");
    });
  }
};

// A line is stale as soon as one target is strictly later than the dependent. The two cases with
// crossed hours would come out wrong if times were compared before dates: 23:00 on 1 May is still
// earlier than 01:00 on 2 May.
TEST_F(DependentTest, StalenessComparesPackedDateFirstThenTime) {
  struct Case {
    const char* what;
    time_t dependent, a, b;
    bool stale;
  } cases[] = {
      {"both targets older", local_time(2020, 5, 2, 10, 0, 0), local_time(2020, 5, 1, 10, 0, 0),
       local_time(2020, 4, 1, 10, 0, 0), false},
      {"same date, later time", local_time(2020, 5, 2, 10, 0, 0),
       local_time(2020, 5, 1, 10, 0, 0), local_time(2020, 5, 2, 10, 0, 4), true},
      {"earlier date but later hour", local_time(2020, 5, 2, 1, 0, 0),
       local_time(2020, 5, 1, 23, 0, 0), local_time(2020, 5, 1, 23, 30, 0), false},
      {"later date but earlier hour", local_time(2020, 5, 2, 23, 0, 0),
       local_time(2020, 5, 3, 1, 0, 0), local_time(2020, 5, 1, 1, 0, 0), true},
      // Packed times count two-second steps.
      {"within the same two seconds", local_time(2020, 5, 2, 10, 0, 0),
       local_time(2020, 5, 2, 10, 0, 1), local_time(2020, 5, 2, 10, 0, 0), false},
      {"equal", local_time(2020, 5, 2, 10, 0, 0), local_time(2020, 5, 2, 10, 0, 0),
       local_time(2020, 5, 2, 10, 0, 0), false},
  };
  make_file("dep.out");
  for (const Case& c : cases) {
    // All three times are set anew for each case, so no case depends on the one before. With
    // two-second steps, 10:00:01 packs to the same value as 10:00:00 and is not later, while
    // 10:00:04 packs two steps higher and is.
    set_mtime("dep.out", c.dependent);
    set_mtime("a.c", c.a);
    set_mtime("b.c", c.b);
    EXPECT_EQ(dependent_is_stale("dep.out", {"a.c", "b.c"}), c.stale) << c.what;
  }
}

TEST_F(DependentTest, AMissingDependentOrTargetIsStale) {
  make_file("dep.out");
  set_mtime("dep.out", local_time(2020, 1, 1, 0, 0, 0));
  set_mtime("a.c", local_time(2019, 1, 1, 0, 0, 0));
  // The control: a.c is a year older than dep.out, so in the next check only the missing name can
  // make the answer true.
  EXPECT_FALSE(dependent_is_stale("dep.out", {"a.c"}));
  EXPECT_TRUE(dependent_is_stale("dep.out", {"a.c", "nosuch.c"}));
  EXPECT_TRUE(dependent_is_stale("nosuch.out", {"a.c"}));
  // A directory is no file of either kind.
  ASSERT_EQ(mkdir("dir.out", 0755), 0);
  // The directory was made just now and is far newer than a.c from 2019. Taken as a file it would
  // be up to date, so a true answer shows that it counts as missing.
  EXPECT_TRUE(dependent_is_stale("dir.out", {"a.c"}));
}

TEST_F(DependentTest, WildcardTargetsAreLookedUpAsTheSystemDoesFirstEntryOnly) {
  make_file("dep.out");
  set_mtime("dep.out", local_time(2020, 1, 1, 0, 0, 0));
  set_mtime("a.c", local_time(2019, 1, 1, 0, 0, 0));
  set_mtime("b.c", local_time(2021, 1, 1, 0, 0, 0));
  set_mtime("c.c", local_time(2019, 1, 1, 0, 0, 0));
  // The system finds a.c first for "?.c"; b.c is not compared.
  EXPECT_FALSE(dependent_is_stale("dep.out", {"?.c"}));
  // Here b.c is the first match and is newer than dep.out. The pattern after it matches nothing
  // and counts as a missing target.
  EXPECT_TRUE(dependent_is_stale("dep.out", {"b*"}));
  EXPECT_TRUE(dependent_is_stale("dep.out", {"*.h"}));
}

// One newer target is enough: b.c is older than dep.out, yet it is scanned along with a.c. The old
// contents are replaced, not added to.
TEST_F(DependentTest, AStaleLineScansItsTargetsIntoTheDependentFile) {
  make_file("dep.out", "old contents\n");
  set_mtime("dep.out", local_time(2020, 1, 1, 0, 0, 0));
  set_mtime("a.c", local_time(2021, 1, 1, 0, 0, 0));
  set_mtime("b.c", local_time(2019, 1, 1, 0, 0, 0));
  make_file("files.lst", "dep.out: a.c b.c\nc.c\n");
  std::vector<Visit> v = walk_writing({"@files.lst"});
  ASSERT_EQ(names(v), (Names{"a.c", "b.c", "c.c"}));
  EXPECT_NE(v[0].output, Stream::std_out());
  EXPECT_EQ(v[1].output, v[0].output);
  // The line after a dependent-file line writes to standard output again.
  EXPECT_EQ(v[2].output, Stream::std_out());
  EXPECT_EQ(run_state.current_output, Stream::std_out());
  EXPECT_EQ(file_text("dep.out"), "hit a.c\nhit b.c\n");
}

TEST_F(DependentTest, AnUpToDateLineScansNothingAndLeavesTheFileAlone) {
  make_file("dep.out", "kept\n");
  set_mtime("dep.out", local_time(2022, 1, 1, 0, 0, 0));
  set_mtime("a.c", local_time(2021, 1, 1, 0, 0, 0));
  set_mtime("b.c", local_time(2020, 1, 1, 0, 0, 0));
  // A tab after the colon serves as the blank that marks a dependent-file line. Being up to date
  // skips this line's targets only; c.c on the next line is still visited.
  make_file("files.lst", "dep.out:\ta.c b.c\nc.c\n");
  std::vector<Visit> v = walk_writing({"@files.lst"});
  EXPECT_EQ(names(v), Names{"c.c"});
  EXPECT_EQ(file_text("dep.out"), "kept\n");
}

TEST_F(DependentTest, AMissingDependentIsCreatedAndAMissingTargetMakesTheLineStale) {
  make_file("old.out", "old\n");
  set_mtime("old.out", local_time(2022, 1, 1, 0, 0, 0));
  set_mtime("a.c", local_time(2020, 1, 1, 0, 0, 0));
  // old.out is newer than a.c, so only the absent nosuch.c makes its line stale. That name yields
  // no visit, which leaves a.c visited once for each line.
  make_file("files.lst", "new.out: a.c\nold.out: a.c nosuch.c\n");
  std::vector<Visit> v = walk_writing({"@files.lst"});
  EXPECT_EQ(names(v), (Names{"a.c", "a.c"}));
  EXPECT_EQ(file_text("new.out"), "hit a.c\n");
  EXPECT_EQ(file_text("old.out"), "hit a.c\n");
}

TEST_F(DependentTest, AColonWithoutABlankMakesASpecification) {
  make_file("dep.out:a.c", "named so\n");
  make_file("files.lst", "dep.out:a.c\n");
  std::vector<Visit> v = walk_writing({"@files.lst"});
  EXPECT_EQ(names(v), Names{"dep.out:a.c"});
  EXPECT_EQ(v[0].output, Stream::std_out());
  // The whole word was taken as one file name, so no dep.out came into being.
  EXPECT_NE(access("dep.out", F_OK), 0);
}

TEST_F(DependentTest, ADependentFileThatCannotBeOpenedLeavesTheOutputOnStandardOutput) {
  make_file("files.lst", "nodir/dep.out: a.c\n");
  test::CaptureStdout out;
  std::vector<Visit> v = walk_writing({"@files.lst"});
  // The open fails because nodir does not exist. The line's target is scanned all the same, and
  // the failure is counted once in open_failure.
  EXPECT_EQ(out.finish(), "\nCan't Open nodir/dep.out\n");
  ASSERT_EQ(names(v), Names{"a.c"});
  EXPECT_EQ(v[0].output, Stream::std_out());
  EXPECT_EQ(run_state.open_failure, 1u);
}

// Outputs nest: inner.out is in force for a.c, outer.out returns for b.c when the inner list ends,
// and standard output returns for c.c on the next line.
TEST_F(DependentTest, ANestedDependentLineHandsTheOuterFileBackWhenItEnds) {
  make_file("inner.lst", "inner.out: a.c\n");
  make_file("outer.lst", "outer.out: @inner.lst b.c\nc.c\n");
  std::vector<Visit> v = walk_writing({"@outer.lst"});
  ASSERT_EQ(names(v), (Names{"a.c", "b.c", "c.c"}));
  EXPECT_NE(v[0].output, v[1].output);
  EXPECT_NE(v[1].output, Stream::std_out());
  EXPECT_EQ(v[2].output, Stream::std_out());
  EXPECT_EQ(file_text("inner.out"), "hit a.c\n");
  EXPECT_EQ(file_text("outer.out"), "hit b.c\n");
}

TEST_F(DependentTest, AnOuterDependentFileKeepsItsOutputWhenTheRunEndsInsideANestedLine) {
  make_file("inner.lst", "inner.out: a.c -!\n");
  make_file("outer.lst", "outer.out: b.c @inner.lst\n");
  // The walk runs in a child process that ends at the illegal option "-!". An exit status keeps
  // only the low eight bits, so 900 is seen as 132. The child works in the same directory, so the
  // parent can read what it left in outer.out.
  EXPECT_EXIT(walk_writing({"@outer.lst"}), ::testing::ExitedWithCode(900 & 0xFF),
              "Illegal Option");
  EXPECT_EQ(file_text("outer.out"), "hit b.c\n");
}

TEST_F(DependentTest, TheDependentFileIsWrittenInTheModeInForce) {
  run_settings.dependent_mode = "wb";
  make_file("files.lst", "dep.out: a.c\n");
  walk_writing({"@files.lst"});
  EXPECT_EQ(file_text("dep.out"), "hit a.c\n");
}

TEST_F(DependentTest, OptionsAtTheStartOfTheTargetsAreOptions) {
  make_file("files.lst", "dep.out: -n a.c\n");
  std::vector<Visit> v = walk_writing({"@files.lst"});
  ASSERT_EQ(names(v), Names{"a.c"});
  EXPECT_EQ(v[0].record_numbers, 1u);
  EXPECT_EQ(file_text("dep.out"), "hit a.c\n");
}

TEST_F(DependentTest, ThePreviewListsTheTargetsButChangesNoFile) {
  make_file("dep.out", "precious\n");
  set_mtime("dep.out", local_time(2020, 1, 1, 0, 0, 0));
  set_mtime("a.c", local_time(2021, 1, 1, 0, 0, 0));
  make_file("files.lst", "dep.out: a.c\nnew.out: b.c\n");
  // Both lines are stale, one by age and one because new.out is missing, so a real walk would
  // replace dep.out and create new.out.
  run_settings.preview = 1;
  start({"@files.lst"});
  test::CaptureStdout out;
  preview_scan_files();
  EXPECT_EQ(out.finish(), "\na.c\n\nb.c\n");
  EXPECT_EQ(file_text("dep.out"), "precious\n");
  EXPECT_NE(access("new.out", F_OK), 0);
  EXPECT_EQ(run_state.current_output, Stream::std_out());
}

}  // namespace
}  // namespace vornik
