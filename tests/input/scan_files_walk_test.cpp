// The walk over scan-file arguments: specifications, standard input, list
// files with option lines, comments and nested list files, the guard against
// list files that name themselves, and the walk as the preview shows it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "input/record_buffer.h"
#include "platform/directory.h"
#include "input/scan_files.h"
#include "platform/stream.h"
#include "run/name_set.h"
#include "run/options.h"
#include "run/run_state.h"
#include "run/scan_walk.h"
#include "run/settings.h"
#include "scan_files_walk_support.h"

namespace vornik {
namespace {

using test::make_file;
using test::Visit;
using test::WalkTest;

TEST_F(WalkTest, SpecificationsAreWalkedInOrderAndNothingIsSaidForAnEmptyOne) {
  for (const char* f : {"a.c", "b.c", "c.h"}) make_file(f);
  test::CaptureStdout out;
  std::vector<Visit> v = walk({"nosuch*.c", "*.c", "c.h", "", "a.c", "!a.c"});
  EXPECT_EQ(out.finish(), "");
  EXPECT_EQ(names(v), (Names{"a.c", "b.c", "c.h", "a.c"}));
  for (const Visit& x : v) EXPECT_TRUE(x.opened) << x.name;
  EXPECT_EQ(run_state.open_failure, 0u);
}

// A plain name that finds nothing is reported where it stands, once (also
// when -S looked for it in every directory), and never handed out; a
// wildcard or a negation that selects nothing stays silent.
TEST_F(WalkTest, APlainNameThatFindsNothingIsReportedOnceAndNotHandedOut) {
  make_file("a.c");
  make_file("sub/b.c");
  make_file("sub/deeper/x.c");
  ASSERT_EQ(mkdir("dir.c", 0755), 0);
  ASSERT_EQ(symlink("/dev/null", "dev.c"), 0);
  struct Case {
    std::vector<std::string> args;
    const char* said;
    Names handed_out;
  } cases[] = {
      {{"nosuch.c", "a.c"}, "\nCan't Open nosuch.c\n", {"a.c"}},
      {{"-S", "nosuch.c", "b.c"}, "\nCan't Open nosuch.c\n", {"sub/b.c"}},
      {{"dir.c", "sub/", "dev.c"}, "\nCan't Open dir.c\n\nCan't Open sub/\n\nCan't Open dev.c\n", {}},
      {{"sub\\nosuch.c", "c:nosuch.c"}, "\nCan't Open sub\\nosuch.c\n\nCan't Open c:nosuch.c\n", {}},
      {{"*.h", "!a.c", "no*/b.c", "[x]"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    run_state.open_failure = 0;
    run_settings.recurse = 0;
    test::CaptureStdout out;
    std::vector<Visit> v = walk(c.args);
    EXPECT_EQ(out.finish(), c.said);
    EXPECT_EQ(names(v), c.handed_out);
    EXPECT_EQ(run_state.open_failure, *c.said ? 1u : 0u);
  }
}

// The walk on its own, without the option processor: every option word
// comes back as an options step of the vector it stands in and is never
// taken for a file, a specification's first file comes before the options
// that follow it, and reports go where the context sends them.
std::vector<std::string> walk_events;
void note_cant_open(const std::string& name) { walk_events.push_back("can't open " + name); }

TEST_F(WalkTest, TheWalkHandsOptionsToItsCallerAndReportsThroughItsContext) {
  for (const char* f : {"a.c", "b.c", "x.txt", "y.txt"}) make_file(f);
  make_file("l.lst", "-o y.txt\n-k\n");
  std::vector<std::string> words = {"vornik", "*.c", "-n", "x.txt", "missing.txt", "@l.lst", "-"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  walk_events.clear();
  RecordBuffer stdin_buffer;
  WalkContext context;
  context.current_output = &run_state.current_output;
  context.report_cant_open = note_cant_open;
  context.stdin_buffer = &stdin_buffer;
  context.build_name_set = build_name_set;
  start_scan_file_walk(static_cast<int>(words.size()), argv.data(), 1, context);
  for (int steps = 0; steps < 100; ++steps) {
    WalkStep step = next_walk_step(WalkSettings());
    if (step.kind == WalkStep::kEnd) {
      walk_events.push_back("end");
      break;
    }
    if (step.kind == WalkStep::kOptions) {
      // A stand-in for the option processor: each word that begins with
      // "-" (but "-" alone) is one option.
      const std::string vector = step.argv[0];
      for (int& c = *step.cursor; c < step.argc && step.argv[c][0] == '-' && step.argv[c][1]; ++c)
        walk_events.push_back("options of " + vector + ": " + step.argv[c]);
      continue;
    }
    walk_events.push_back("file " + *step.name + (step.first_found ? " (first found)" : ""));
    release_scan_file(step.file);
  }
  end_scan_file_walk();
  EXPECT_EQ(walk_events, (std::vector<std::string>{
                             "file a.c (first found)",
                             "options of vornik: -n",
                             "file b.c",
                             "file x.txt (first found)",
                             "can't open missing.txt",
                             "options of l.lst: -o",
                             "file y.txt (first found)",
                             "options of l.lst: -k",
                             "file StdInp",
                             "end",
                         }));
  // Nothing of the run was touched: the walk performed no option.
  EXPECT_EQ(run_settings.record_numbers, 0u);
  EXPECT_EQ(run_settings.show_opened, 0u);
  EXPECT_EQ(run_state.open_failure, 0u);
  EXPECT_EQ(run_state.show_file_names, 0);
}

TEST_F(WalkTest, OptionsBetweenSpecificationsActOnTheFilesThatFollow) {
  for (const char* f : {"a.c", "b.c", "c.c"}) make_file(f);
  // The option after a specification that found nothing is an option too.
  std::vector<Visit> v = walk({"a.c", "-n", "nosuch.c", "-n", "b.c", "-n", "c.c"});
  EXPECT_EQ(names(v), (Names{"a.c", "b.c", "c.c"}));
  EXPECT_EQ(v[0].record_numbers, 0u);
  EXPECT_EQ(v[1].record_numbers, 0u);
  EXPECT_EQ(v[2].record_numbers, 1u);
}

TEST_F(WalkTest, StandardInputIsTheStandardInputRecordBuffer) {
  make_file("a.c");
  std::vector<Visit> v = walk({"-", "a.c", "-"});
  EXPECT_EQ(names(v), (Names{"StdInp", "a.c", "StdInp"}));
  EXPECT_TRUE(v[0].is_stdin);
  EXPECT_FALSE(v[1].is_stdin);
  EXPECT_TRUE(v[2].is_stdin);
  ASSERT_NE(run_state.stdin_buffer, nullptr);
  EXPECT_EQ(run_state.stdin_buffer->file_name, "StdInp");
  EXPECT_FALSE(run_state.stdin_buffer->has_dir_path);
  EXPECT_EQ(run_state.stdin_buffer->input, Stream::std_in());
}

TEST_F(WalkTest, FileNamesAreShownOnceASpecificationFindsAFile) {
  make_file("a.c");
  run_state.show_file_names = 0;
  walk({"nosuch.c", "-"});
  EXPECT_EQ(run_state.show_file_names, 0);
  walk({"a.c"});
  EXPECT_NE(run_state.show_file_names, 0);
  // A value already nonzero (standard input alone gives -1) stays as it is.
  run_state.show_file_names = -1;
  walk({"a.c"});
  EXPECT_EQ(run_state.show_file_names, -1);
}

TEST_F(WalkTest, AFileThatCannotBeOpenedIsReportedAndStillHandedOut) {
  make_file("a.c");
  make_file("b.c");
  start({"*.c"});
  RecordBuffer* first = next_scan_file();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(run_state.current_file_name, "a.c");
  release_scan_file(first);
  // b.c was found with a.c; it disappears before it is opened.
  ASSERT_EQ(unlink("b.c"), 0);
  test::CaptureStdout out;
  RecordBuffer* second = next_scan_file();
  EXPECT_EQ(out.finish(), "\nCan't Open b.c\n");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->input, nullptr);
  EXPECT_EQ(second->file_name, "b.c");
  EXPECT_EQ(run_state.open_failure, 1u);
  release_scan_file(second);
  EXPECT_EQ(next_scan_file(), nullptr);
  EXPECT_EQ(next_scan_file(), nullptr);
}

// A walk that may leave the opening to another thread hands found files
// out unopened; whoever opens them later meets the tree as it is then, and
// only the walk's own opening reports.
TEST_F(WalkTest, AFileHandedOutUnopenedIsOpenedLaterByItsWholeName) {
  make_file("a.c", "one\n");
  make_file("sub/b.c");
  make_file("sub/c.c", "three\n");
  start({"-S", "*.c"});
  test::CaptureStdout out;
  std::vector<RecordBuffer*> files;
  Names handed_out;
  for (;;) {
    bool deferred = false;
    RecordBuffer* rb = next_scan_file(&deferred);
    if (!rb) break;
    EXPECT_TRUE(deferred) << run_state.current_file_name;
    EXPECT_EQ(rb->input, nullptr);
    files.push_back(rb);
    handed_out.push_back(run_state.current_file_name);
  }
  ASSERT_EQ(handed_out, (Names{"a.c", "sub/b.c", "sub/c.c"}));
  // Between the listing and the open: one file goes, one changes.
  ASSERT_EQ(unlink("sub/b.c"), 0);
  make_file("sub/c.c", "changed\n");
  const char* expected[] = {"one\n", nullptr, "changed\n"};
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(handed_out[i]);
    Stream* in = open_found_file_alone(files[i], handed_out[i], "r");
    if (!expected[i]) {
      EXPECT_EQ(in, nullptr);
    } else {
      ASSERT_NE(in, nullptr);
      std::string text;
      int c;
      while ((c = in->get()) != EOF) text += static_cast<char>(c);
      EXPECT_EQ(text, expected[i]);
      in->close();
    }
    release_scan_file(files[i]);
  }
  EXPECT_EQ(out.finish(), "");
  EXPECT_EQ(run_state.open_failure, 0u);
}

// A wildcard's files are taken from the listing without a status call;
// the walk that opens one learns its size then, so that a record as long
// as the file makes the buffer grow no further than the file. Also a file
// whose size the listing cannot give, behind a link, and an empty one.
TEST_F(WalkTest, AFileTheWalkOpensCarriesItsSize) {
  make_file("a.txt", std::string(5000, 'x'));
  make_file("sub/b.txt", std::string(70000, 'y'));
  make_file("sub/e.txt", "");
  std::filesystem::create_symlink("sub/b.txt", "link.txt");
  for (bool unknown : {false, true}) {
    set_listed_kinds_unknown(unknown);
    run_settings = Settings();  // -S toggles
    start({"-S", "*.txt"});
    Names seen;
    for (;;) {
      RecordBuffer* rb = next_scan_file();
      if (!rb) break;
      ASSERT_NE(rb->input, nullptr);
      seen.push_back(run_state.current_file_name + "=" + std::to_string(rb->file_size));
      release_scan_file(rb);
    }
    EXPECT_EQ(seen, (Names{"a.txt=5000", "link.txt=70000", "sub/b.txt=70000", "sub/e.txt=0"}))
        << unknown;
  }
  set_listed_kinds_unknown(false);
}

// The walk opens a file it handed out unopened in its own place, as it
// would have: a file gone by then is reported there.
TEST_F(WalkTest, AFileOpenedInTheWalksPlaceIsReportedWhenItIsGone) {
  make_file("a.c");
  make_file("b.c");
  start({"*.c"});
  bool deferred = false;
  RecordBuffer* first = next_scan_file(&deferred);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(deferred);
  open_deferred_now(first);
  EXPECT_NE(first->input, nullptr);
  release_scan_file(first);
  RecordBuffer* second = next_scan_file(&deferred);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(deferred);
  ASSERT_EQ(unlink("b.c"), 0);
  test::CaptureStdout out;
  open_deferred_now(second);
  EXPECT_EQ(out.finish(), "\nCan't Open b.c\n");
  EXPECT_EQ(second->input, nullptr);
  EXPECT_EQ(run_state.open_failure, 1u);
  release_scan_file(second);
  EXPECT_EQ(next_scan_file(&deferred), nullptr);
}

TEST_F(WalkTest, FilesAreOpenedInTheReadModeInForce) {
  make_file("a.c");
  run_settings.read_mode = "rb";
  std::vector<Visit> v = walk({"a.c"});
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].binary);
  run_settings.read_mode = "r";
  v = walk({"a.c"});
  ASSERT_EQ(v.size(), 1u);
  EXPECT_FALSE(v[0].binary);
}

TEST_F(WalkTest, RecursionFollowsTheSetting) {
  make_file("a.c");
  make_file("sub/a.c");
  EXPECT_EQ(names(walk({"a.c"})), Names{"a.c"});
  EXPECT_EQ(names(walk({"-S", "a.c", "-S", "a.c"})), (Names{"a.c", "sub/a.c", "a.c"}));
}

TEST_F(WalkTest, ListFileLinesCarryOptionsCommentsAndSeveralSpecifications) {
  for (const char* f : {"a.c", "b.c", "c.c", "x.c"}) make_file(f);
  make_file("files.lst",
            "# a comment\n"
            "\n"
            "   \t  \n"
            "  -n\n"
            "\ta.c\t  b.c   \n"
            "   # another comment\n");
  // The option after the list-file argument is for the files that follow.
  std::vector<Visit> v = walk({"x.c", "@files.lst", "-n", "c.c"});
  EXPECT_EQ(names(v), (Names{"x.c", "a.c", "b.c", "c.c"}));
  EXPECT_EQ(v[0].record_numbers, 0u);
  EXPECT_EQ(v[1].record_numbers, 1u);
  EXPECT_EQ(v[2].record_numbers, 1u);
  EXPECT_EQ(v[3].record_numbers, 0u);
  EXPECT_EQ(run_state.open_failure, 0u);
}

TEST_F(WalkTest, OptionsOfAListLineStayInForceAfterIt) {
  for (const char* f : {"a.c", "b.c"}) make_file(f);
  make_file("files.lst", "-n a.c\n");
  std::vector<Visit> v = walk({"@files.lst", "b.c"});
  EXPECT_EQ(names(v), (Names{"a.c", "b.c"}));
  EXPECT_EQ(v[0].record_numbers, 1u);
  EXPECT_EQ(v[1].record_numbers, 1u);
}

// The settings each file is scanned with when the words stand on the
// command line and when the same words are a list-file line.
TEST_F(WalkTest, OptionsInAListLineActWhereTheSameWordsActOnTheCommandLine) {
  for (const char* f : {"a.txt", "b.txt", "c.txt", "x.c"}) make_file(f);
  struct Seen {
    std::string name;
    uint32_t numbers, opened, limit, totals;
    bool operator==(const Seen&) const = default;
  };
  // The per-file option string for these runs, the full one again after.
  struct Restore {
    ~Restore() { reset_options(); }
  } restore;
  auto scan = [&](const std::vector<std::string>& args) {
    std::vector<Seen> seen;
    run_settings = Settings();
    use_per_file_options();
    start(args);
    // As the driver walks: the next file, the options before it processed.
    for (;;) {
      RecordBuffer* rb = next_scan_file();
      if (!rb) break;
      const Settings& s = run_settings;
      seen.push_back({run_state.current_file_name, s.record_numbers, s.show_opened,
                      s.match_limit, s.pending_totals});
      // The driver serves a -C request before the file's search.
      run_settings.pending_totals = 0;
      release_scan_file(rb);
    }
    return seen;
  };
  const std::vector<std::vector<std::string>> lines = {
      {"*.txt", "-n"},
      {"*.txt", "-o", "x.c"},
      {"*.txt", "-m5", "-C", "x.c"},
      {"x.c", "-n", "*.txt", "-m", "2"},
      {"-n", "*.txt", "-n", "x.c", "-o"},
  };
  for (const auto& words : lines) {
    std::string line;
    for (const std::string& w : words) line += w + " ";
    SCOPED_TRACE(line);
    make_file("l.lst", line + "\n");
    std::vector<Seen> direct = scan(words);
    std::vector<Seen> listed = scan({"@l.lst"});
    EXPECT_EQ(listed, direct);
  }
  // What the command line gives: a specification's first file comes before
  // the options that follow it, the files after it come after them.
  make_file("l.lst", "*.txt -n -m5\n");
  std::vector<Seen> seen = scan({"@l.lst"});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (Seen{"a.txt", 0, 0, 0, 0}));
  EXPECT_EQ(seen[1], (Seen{"b.txt", 1, 0, 5, 0}));
  EXPECT_EQ(seen[2], (Seen{"c.txt", 1, 0, 5, 0}));
}

TEST_F(WalkTest, AnAtInFrontOfTheNamePartNamesAListFile) {
  make_file("a.c");
  make_file("b.c");
  make_file("sub/more.lst", "a.c\n");
  make_file("sub/other.lst", "b.c\n");
  EXPECT_EQ(names(walk({"sub/@more.lst", "sub\\@other.lst"})), (Names{"a.c", "b.c"}));
}

TEST_F(WalkTest, ListFilesNestAndTheirWordsComeBeforeTheRestOfTheLine) {
  for (const char* f : {"a.c", "b.c", "c.c", "d.c", "e.c"}) make_file(f);
  make_file("outer.lst", "a.c @inner.lst c.c\nd.c\n");
  make_file("inner.lst", "b.c\n\n@empty.lst\n");
  make_file("empty.lst", "# nothing usable\n\n");
  EXPECT_EQ(names(walk({"@outer.lst", "e.c"})), (Names{"a.c", "b.c", "c.c", "d.c", "e.c"}));
  EXPECT_EQ(run_state.open_failure, 0u);
}

TEST_F(WalkTest, AMissingListFileIsReportedAndSkipped) {
  make_file("a.c");
  test::CaptureStdout out;
  std::vector<Visit> v = walk({"@nosuch.lst", "a.c"});
  EXPECT_EQ(out.finish(), "\nCan't Open nosuch.lst\n");
  EXPECT_EQ(names(v), Names{"a.c"});
  EXPECT_EQ(run_state.open_failure, 1u);
}

TEST_F(WalkTest, AListFileThatNamesItselfIsRefusedAndTheRunEnds) {
  make_file("a.c");
  make_file("b.c");
  make_file("self.lst", "a.c\n@self.lst\nb.c\n");
  test::CaptureStdout out;
  std::vector<Visit> v = walk({"@self.lst"});
  EXPECT_EQ(out.finish(), "\nCan't Open self.lst\n");
  EXPECT_EQ(names(v), (Names{"a.c", "b.c"}));
  EXPECT_EQ(run_state.open_failure, 1u);
}

TEST_F(WalkTest, AListFileReachedAgainThroughAnotherNameIsRefused) {
  make_file("a.c");
  make_file("one.lst", "@two.lst a.c\n");
  make_file("sub/two.lst", "@./one.lst\n");
  ASSERT_EQ(symlink("sub/two.lst", "two.lst"), 0);
  test::CaptureStdout out;
  std::vector<Visit> v = walk({"@one.lst"});
  EXPECT_EQ(out.finish(), "\nCan't Open ./one.lst\n");
  EXPECT_EQ(names(v), Names{"a.c"});
}

TEST_F(WalkTest, NestingDeeperThanTheLimitIsRefused) {
  // l1 names f1.c and l2, l2 names f2.c and l3, ... beyond the limit.
  const int depth = kMaxListFileNesting + 3;
  Names expected;
  for (int i = 1; i <= depth; ++i) {
    std::string n = std::to_string(i);
    make_file("f" + n + ".c");
    make_file("l" + n + ".lst", "f" + n + ".c\n@l" + std::to_string(i + 1) + ".lst\n");
    if (i <= kMaxListFileNesting) expected.push_back("f" + n + ".c");
  }
  test::CaptureStdout out;
  std::vector<Visit> v = walk({"@l1.lst"});
  EXPECT_EQ(out.finish(),
            "\nCan't Open l" + std::to_string(kMaxListFileNesting + 1) + ".lst\n");
  EXPECT_EQ(names(v), expected);
  EXPECT_EQ(run_state.open_failure, 1u);
}

TEST_F(WalkTest, ALineMayHoldAnyNumberOfWords) {
  std::string line;
  Names expected;
  for (int i = 0; i < 150; ++i) {
    std::string n = "w" + std::to_string(1000 + i) + ".c";
    make_file(n);
    line += n + " ";
    expected.push_back(n);
  }
  make_file("many.lst", line + "\n");
  EXPECT_EQ(names(walk({"@many.lst"})), expected);
}

TEST_F(WalkTest, ALineLongerThanTheWorkTextArrivesAsSeveralLines) {
  make_file("a.c");
  make_file("b.c");
  make_file("long.lst", "a.c" + std::string(5000, ' ') + "b.c\n");
  EXPECT_EQ(names(walk({"@long.lst"})), (Names{"a.c", "b.c"}));
}

TEST_F(WalkTest, AnIllegalOptionInAListLineEndsTheRun) {
  make_file("a.c");
  make_file("bad.lst", "-! a.c\n");
  EXPECT_EXIT(walk({"@bad.lst"}), ::testing::ExitedWithCode(900 & 0xFF), "Illegal Option");
}

TEST_F(WalkTest, ThePreviewNamesEveryFileInWalkOrder) {
  make_file("a.c");
  make_file("sub/b.c");
  make_file("files.lst", "sub/b.c nosuch.c\n");
  run_settings.preview = 1;
  start({"a.c", "@files.lst", "-", "gone.c"});
  test::CaptureStdout out;
  preview_scan_files();
  EXPECT_EQ(out.finish(), "\na.c\n\nsub/b.c\n\nCan't Open nosuch.c\n\nStdInp\n\nCan't Open gone.c\n");
  EXPECT_EQ(next_scan_file(), nullptr);
}

}  // namespace
}  // namespace vornik
