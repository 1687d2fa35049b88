// The per-file header block of the replacement log, and the choice of the
// replacement file for a scan file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/record_buffer.h"
#include "patterns/pattern_input.h"
#include "platform/stream.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "run/run_summary.h"
#include "run/settings.h"
#include "support/files.h"

namespace vornik {
namespace {

using vornik::test::read_file;

// Answers for an entry of whatever kind, directories included. stat follows symbolic links, so a
// dangling link counts as absent, as does a path that fails for another reason.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Runs each test in a fresh directory with fresh settings, and gives back
// the run-wide records it changed.
class RunSummaryTest : public ::testing::Test {
 protected:
  // The old working directory is recorded before the move and the run-wide records are copied
  // before they are reset, so TearDown has true values to restore. The move matters because the
  // fixture's tests use bare relative names such as "out.rpl", which must land in the new
  // directory.
  void SetUp() override {
    char tmpl[] = "/tmp/vornik_summary_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    saved_settings_ = run_settings;
    saved_state_ = run_state;
    saved_input_ = pattern_input;
    run_settings = Settings();
    // Of run_state, just the failure mark and the log are reset here. The replacement mask and the
    // file-name values keep what they held, so a test that depends on them has to set them itself.
    run_state.open_failure = 0;
    run_state.replacement_log = nullptr;
    pattern_input = PatternInput();
  }
  // Leaves the temporary directory before removing it, since later tests in this process need a
  // working directory that still exists.
  void TearDown() override {
    run_settings = saved_settings_;
    run_state = saved_state_;
    pattern_input = saved_input_;
    ASSERT_EQ(::chdir(old_cwd_), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // The block as written to a binary log, so the bytes are compared as made.
  std::string block(int pattern_kind, const RecordBuffer& rb, const std::string& name) {
    // Mode "wb" truncates, so a test that calls this several times gets just the latest block
    // back, not the sum of them.
    Stream* log = Stream::open("block.txt", "wb");
    EXPECT_NE(log, nullptr);
    write_summary_block(log, pattern_kind, &rb, name);
    // Closing comes before the read because bytes still buffered in the stream would be missing
    // from the file.
    EXPECT_TRUE(log->close());
    return read_file("block.txt");
  }

  std::string dir_;
  char old_cwd_[4096];
  Settings saved_settings_;
  RunState saved_state_;
  PatternInput saved_input_;
};

const std::string kHead =
    "  Vornik OS/2 Vers 1.00. Regular Expression/Keyword Search/Replace. Feb 17 1995\n";

TEST_F(RunSummaryTest, HeaderBlockFields) {
  // One row sets the inputs of a block and the text expected after the product line. In the rows,
  // kind 0 gives "Regular Expression" and kind 1 "Keyword", with a plural "s" when count is above
  // one: kind 1 and count 2 give "2 Keywords".
  struct Case {
    uint32_t replace, upper, ignore, all, count;
    int kind;
    std::vector<std::string> sources;
    bool has_dir;
    std::string expected_tail;
  };
  const Case cases[] = {
      {1, 0, 0, 1, 1, 0, {}, true,
       "        Input File: prog.c\n"
       "        Input Path: c:src\\\n"
       "       Output File: prog.rpl\n"
       "              Case: Mixed/Respect\n"
       " First/All Matches: All\n"
       "  Replace Patterns: 1 Regular Expression\n"
       "\n"},
      {0, 1, 1, 0, 2, 1, {"pats.txt", "StdInp"}, false,
       "        Input File: prog.c\n"
       "        Input Path: \n"
       "       Output File: prog.rpl - Simulated\n"
       "              Case: Uppercase/Ignore\n"
       " First/All Matches: First\n"
       "  Replace Patterns: 2 Keywords\n"
       "      Pattern File: pats.txt\n"
       "      Pattern File: StdInp\n"
       "\n"},
      {1, 0, 1, 0, 1, 1, {"one.pat"}, true,
       "        Input File: prog.c\n"
       "        Input Path: c:src\\\n"
       "       Output File: prog.rpl\n"
       "              Case: Mixed/Ignore\n"
       " First/All Matches: First\n"
       "  Replace Patterns: 1 Keyword\n"
       "      Pattern File: one.pat\n"
       "\n"},
      {1, 0, 0, 0, 12, 0, {}, true,
       "        Input File: prog.c\n"
       "        Input Path: c:src\\\n"
       "       Output File: prog.rpl\n"
       "              Case: Mixed/Respect\n"
       " First/All Matches: First\n"
       "  Replace Patterns: 12 Regular Expressions\n"
       "\n"},
  };
  for (const Case& c : cases) {
    run_settings.replace = c.replace;
    // Simulation is the opposite of replacement in these rows, so the row with replace 0 is the
    // one that expects " - Simulated" after the output name.
    run_settings.simulate = !c.replace;
    run_settings.scan_upper_case = c.upper;
    run_settings.ignore_case = c.ignore;
    run_settings.all_matches = c.all;
    pattern_input.pattern_count = c.count;
    // Each source name yields its own "Pattern File" line, in the order given; an empty list
    // yields none.
    pattern_input.source_names = c.sources;
    // A new buffer for each row keeps the directory of one row from leaking into the next. Without
    // a directory the "Input Path" label is still printed, with nothing after it.
    RecordBuffer rb;
    rb.file_name = "prog.c";
    rb.has_dir_path = c.has_dir;
    if (c.has_dir) rb.dir_path = "c:src\\";
    EXPECT_EQ(block(c.kind, rb, "prog.rpl"), kHead + c.expected_tail) << "count " << c.count;
  }
}

TEST_F(RunSummaryTest, EveryLabelEndsInTheSameColumn) {
  run_settings.replace = 1;
  pattern_input.pattern_count = 1;
  pattern_input.source_names = {"p"};
  RecordBuffer rb;
  rb.file_name = "f";
  std::istringstream lines(block(0, rb, "o"));
  std::string line;
  std::getline(lines, line);  // the product line
  int labels = 0;
  while (std::getline(lines, line) && !line.empty()) {
    // find gives the index of the first colon, so 18 characters must stand before it: "Input File"
    // has 10 and is padded with 8 spaces, "First/All Matches" has 17 and is padded with 1.
    EXPECT_EQ(line.find(':'), 18u) << line;
    ++labels;
  }
  // Six fixed labels plus one "Pattern File" line for the single source. The count also keeps the
  // test from passing when the loop ends early on an empty line.
  EXPECT_EQ(labels, 7);
}

// The mask "stdout" selects the shared standard output stream instead of a file of that name,
// which is why the test checks both the pointer and the absence of such a file.
TEST_F(RunSummaryTest, StdoutMaskSendsTheReplacedTextToStandardOutput) {
  run_settings.replace = 1;
  run_state.replacement_mask = "stdout";
  RecordBuffer rb;
  rb.file_name = "a.txt";
  rb.input = Stream::std_in();  // the scan file is open
  write_run_summary(0, &rb);
  EXPECT_EQ(rb.output, Stream::std_out());
  EXPECT_FALSE(exists("stdout"));
  close_replacement_file(&rb);  // standard output stays open
  EXPECT_EQ(rb.output, nullptr);
  Stream::std_out()->flush();
  EXPECT_FALSE(Stream::std_out()->failed());
}

// Follows a replacement file from creation through writing to closing, with a log attached so that
// the same call also writes the header block.
TEST_F(RunSummaryTest, ReplacementFileIsCreatedAndTheHeaderLogged) {
  run_settings.replace = 1;
  run_state.replacement_mask = "out.rpl";
  pattern_input.pattern_count = 1;
  run_state.replacement_log = Stream::open("log.txt", "w");
  ASSERT_NE(run_state.replacement_log, nullptr);
  RecordBuffer rb;
  rb.file_name = "a.txt";
  rb.input = Stream::std_in();  // the scan file is open
  write_run_summary(1, &rb);
  ASSERT_NE(rb.output, nullptr);
  EXPECT_FALSE(rb.output->binary());
  rb.output->write("x\n", 2);
  close_replacement_file(&rb);
  EXPECT_EQ(rb.output, nullptr);
  EXPECT_EQ(read_file("out.rpl"), "x\n");  // text mode, no CR LF file read
  // The log is closed so that its text reaches the disk before it is read, and the pointer is then
  // cleared so that run_state doesn't keep a closed stream.
  ASSERT_TRUE(run_state.replacement_log->close());
  run_state.replacement_log = nullptr;
  std::string log = read_file("log.txt");
  EXPECT_NE(log.find("       Output File: out.rpl\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  Replace Patterns: 1 Keyword\n"), std::string::npos) << log;
  EXPECT_EQ(run_state.open_failure, 0u);
}

// close_replacement_file clears the buffer's pointer in any case, but a stream that
// write_run_summary didn't open must remain usable by its owner. The write after the call shows
// that it does.
TEST_F(RunSummaryTest, ClosingLeavesStreamsItDidNotOpenAlone) {
  Stream* other = Stream::open("other.txt", "wb");
  ASSERT_NE(other, nullptr);
  RecordBuffer rb;
  rb.output = other;
  close_replacement_file(&rb);
  EXPECT_EQ(rb.output, nullptr);
  other->write("still open", 10);
  ASSERT_TRUE(other->close());
  EXPECT_EQ(read_file("other.txt"), "still open");
}

TEST_F(RunSummaryTest, UntranslatedRunsWriteABinaryReplacementFile) {
  run_settings.replace = 1;
  run_settings.untranslated = 1;
  run_state.replacement_mask = "out.rpl";
  RecordBuffer rb;
  rb.file_name = "a.txt";
  rb.input = Stream::std_in();  // the scan file is open
  write_run_summary(0, &rb);
  ASSERT_NE(rb.output, nullptr);
  // The bytes read back below are the same as in the text-mode test, so this flag is what tells
  // the two modes apart.
  EXPECT_TRUE(rb.output->binary());
  rb.output->write("x\n", 2);
  close_replacement_file(&rb);
  EXPECT_EQ(read_file("out.rpl"), "x\n");
}

TEST_F(RunSummaryTest, SimulationCreatesNoFile) {
  run_settings.simulate = 1;
  run_state.replacement_mask = "out.rpl";
  RecordBuffer rb;
  rb.file_name = "a.txt";
  // Starting from a non-null output shows that the call itself clears the pointer, rather than
  // leaving it as it was.
  rb.output = Stream::std_out();  // what the driver set before
  write_run_summary(0, &rb);
  EXPECT_EQ(rb.output, nullptr);
  EXPECT_FALSE(exists("out.rpl"));
}

// The three masks reach one file by its plain name, by a "./" path and through a symbolic link.
// Comparing names as text would catch just the first, and opening either of the others for writing
// would empty the scan file.
TEST_F(RunSummaryTest, AMaskNamingTheScanFileDoesNotDestroyIt) {
  {
    std::ofstream f("data.txt", std::ios::binary);
    f << "precious\n";
  }
  ASSERT_EQ(::symlink("data.txt", "alias.txt"), 0);
  run_settings.replace = 1;
  run_state.replacement_log = Stream::open("log.txt", "wb");
  for (const char* mask : {"data.txt", "./data.txt", "alias.txt"}) {
    // Reset for each mask, so that the value 1 checked below comes from this pass and not from an
    // earlier one.
    run_state.open_failure = 0;
    run_state.replacement_mask = mask;
    RecordBuffer rb;
    rb.file_name = "data.txt";
    rb.input = Stream::open("data.txt", "r");
    ASSERT_NE(rb.input, nullptr);
    testing::internal::CaptureStdout();
    write_run_summary(0, &rb);
    // The stream may hold text in its own buffer, so it is flushed before the capture ends;
    // otherwise the message could be missed.
    Stream::std_out()->flush();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rb.output, nullptr) << mask;
    EXPECT_EQ(printed, std::string("\nCan't Open ") + mask + "\n");
    EXPECT_EQ(run_state.open_failure, 1u) << mask;
    EXPECT_EQ(read_file("data.txt"), "precious\n") << mask;
    rb.input->close();
  }
  // The log still received the header of each file.
  ASSERT_TRUE(run_state.replacement_log->close());
  run_state.replacement_log = nullptr;
  std::string log = read_file("log.txt");
  // The header shows the mask as given, not the file the link leads to, and it is written even
  // though the replacement file was refused.
  EXPECT_NE(log.find("Output File: alias.txt\n"), std::string::npos) << log;
}

TEST_F(RunSummaryTest, AMaskNamingTheLogDoesNotEmptyIt) {
  run_settings.replace = 1;
  run_state.replacement_log = Stream::open("vornik.log", "w");
  run_state.replacement_log->puts("earlier\n");
  // Puts the earlier line in the file before the summary runs, so that emptying the file would
  // visibly lose it.
  run_state.replacement_log->flush();
  run_state.replacement_mask = "vornik.log";
  RecordBuffer rb;
  rb.file_name = "a.txt";
  testing::internal::CaptureStdout();
  rb.input = Stream::std_in();  // the scan file is open
  write_run_summary(0, &rb);
  Stream::std_out()->flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCan't Open vornik.log\n");
  EXPECT_EQ(rb.output, nullptr);
  ASSERT_TRUE(run_state.replacement_log->close());
  run_state.replacement_log = nullptr;
  // rfind with position 0 can match just at the start, which makes this a prefix test: the old
  // line survives and the new header follows directly after it.
  EXPECT_EQ(read_file("vornik.log").rfind("earlier\n  Vornik", 0), 0u);
}

TEST_F(RunSummaryTest, AnUncreatableReplacementFileIsReportedAndTheRunGoesOn) {
  // A directory holding the name makes creation fail even for a privileged user, which a file
  // without write permission wouldn't.
  ASSERT_EQ(::mkdir("taken", 0755), 0);
  run_settings.replace = 1;
  run_state.replacement_mask = "taken";
  run_state.replacement_log = Stream::open("log.txt", "wb");
  RecordBuffer rb;
  rb.file_name = "a.txt";
  testing::internal::CaptureStdout();
  rb.input = Stream::std_in();  // the scan file is open
  write_run_summary(0, &rb);
  Stream::std_out()->flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCan't Open taken\n");
  EXPECT_EQ(rb.output, nullptr);
  EXPECT_EQ(run_state.open_failure, 1u);
  ASSERT_TRUE(run_state.replacement_log->close());
  run_state.replacement_log = nullptr;
  EXPECT_NE(read_file("log.txt").find("Output File: taken\n"), std::string::npos);
}

TEST_F(RunSummaryTest, AReplacementFileLeftOpenIsFinishedByTheNextSummary) {
  run_settings.replace = 1;
  run_state.replacement_mask = "first.rpl";
  RecordBuffer a;
  a.file_name = "a";
  a.input = Stream::std_in();  // the scan file is open
  write_run_summary(0, &a);
  ASSERT_NE(a.output, nullptr);
  a.output->write("AAA", 3);
  run_state.replacement_mask = "second.rpl";
  RecordBuffer b;
  b.file_name = "b";
  b.input = Stream::std_in();
  // Both buffers now point to the same stream. The next call finishes that stream and gives b a
  // new one, so a.output must not be used afterwards.
  b.output = a.output;  // the shared stream the driver might still hold
  write_run_summary(0, &b);
  ASSERT_NE(b.output, nullptr);
  // Read before b is closed, so the complete "AAA" shows that the second summary finished the
  // first file.
  EXPECT_EQ(read_file("first.rpl"), "AAA");
  close_replacement_file(&b);
  EXPECT_TRUE(exists("second.rpl"));
}

// The mask is expanded with the file-name values only; the path's
// backslashes (held as 0xFF) come back as backslashes.
TEST_F(RunSummaryTest, MaskWithTheFileNameValues) {
  run_state.file_name_values.filename = "prog";
  // The extension is held without its dot, so a mask has to supply one:
  // "{_filename_}.{_file_ext_}.bak" gives "prog.c.bak".
  run_state.file_name_values.file_ext = "c";
  // The letter after each 0xFF must not be a hex digit, because the compiler would take it into
  // the escape. Here "s" ends the first one and the closing quote the second.
  run_state.file_name_values.file_path = "src\xFFsub\xFF";
  run_state.file_name_values.file_drive = "c:";
  const std::pair<const char*, const char*> cases[] = {
      {"{_filename_}.rpl", "prog.rpl"},
      {"{_file_drive_}{_file_path_}{_filename_}.new", "c:src\\sub\\prog.new"},
      {"{_filename_}.{_file_ext_}.bak", "prog.c.bak"},
      {"plain.out", "plain.out"},
      {"{_a}{_filename_}", "{_a}prog"},  // other names are not known here
  };
  for (auto [mask, expected] : cases) {
    run_state.replacement_mask = mask;
    EXPECT_EQ(replacement_file_name(), expected) << mask;
  }
}

}  // namespace
}  // namespace vornik

namespace vornik {
namespace {

// A run that ends before its last replacement file was finished leaves no
// part of it: the name keeps what it held, and no temporary file is left.
TEST(RunSummaryDeathTest, AnUnfinishedReplacementFileNeverTakesThePlaceOfItsName) {
  // Made in the parent, whose destructor removes it after the checks; the child's exit calls don't
  // run destructors of local objects.
  test::TempDir temp("vornik_summary_exit_");
  ASSERT_FALSE(temp.path().empty());
  const std::string& dir = temp.path();
  {
    std::ofstream f(dir + "/last.rpl", std::ios::binary);
    f << "earlier run\n";
  }
  // The child changes directory on its own, so the parent goes on using full paths. Codes 10 and
  // 11 mark a failed setup, while the last step uses std::exit, which runs exit handlers and
  // static destructors, with the replacement file still open and its text flushed.
  EXPECT_EXIT(
      {
        if (::chdir(dir.c_str()) != 0) std::_Exit(10);
        run_settings.replace = 1;
        run_state.replacement_mask = "last.rpl";
        RecordBuffer rb;
        rb.file_name = "a";
        rb.input = Stream::std_in();
        write_run_summary(0, &rb);
        if (!rb.output) std::_Exit(11);
        rb.output->write("tail", 4);
        rb.output->flush();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(dir + "/last.rpl"), "earlier run\n");
  // The single entry shows that the flushed "tail" wasn't left behind under some other name.
  EXPECT_EQ(test::directory_entries(dir), std::vector<std::string>{"last.rpl"});
}

}  // namespace
}  // namespace vornik

namespace vornik {
namespace {

// Standard output redirected into a file: a mask naming that file would
// empty what was already printed.
TEST(RunSummaryDeathTest, AMaskNamingWhereStandardOutputGoesIsRefused) {
  test::TempDir temp("vornik_summary_out_");
  ASSERT_FALSE(temp.path().empty());
  const std::string& dir = temp.path();
  // The redirection stays inside the child, so the test runner's own output is unaffected. _Exit
  // flushes nothing, hence the explicit flush before it; code 12 means that the mask was accepted
  // or the failure was not recorded.
  EXPECT_EXIT(
      {
        if (::chdir(dir.c_str()) != 0) std::_Exit(10);
        if (!std::freopen("printed.txt", "w", stdout)) std::_Exit(11);
        Stream::std_out()->puts("before\n");
        run_settings.replace = 1;
        run_state.replacement_mask = "printed.txt";
        RecordBuffer rb;
        rb.file_name = "a";
        rb.input = Stream::std_in();
        write_run_summary(0, &rb);
        Stream::std_out()->flush();
        std::_Exit(rb.output == nullptr && run_state.open_failure == 1 ? 0 : 12);
      },
      ::testing::ExitedWithCode(0), "");
  // The empty line in the middle comes from the message's own leading newline, after the one that
  // ends "before".
  EXPECT_EQ(read_file(dir + "/printed.txt"), "before\n\nCan't Open printed.txt\n");
}

}  // namespace
}  // namespace vornik

namespace vornik {
namespace {

// A scan file that could not be opened (or was refused) gets no replacement
// file: an earlier one of that name stays as it was, and none is created.
TEST_F(RunSummaryTest, AScanFileWithoutInputGetsNoReplacementFile) {
  {
    std::ofstream f("kept.rpl", std::ios::binary);
    f << "earlier\n";
  }
  run_settings.replace = 1;
  // One mask names an existing file and the other a new one, to show that nothing is emptied and
  // nothing is created.
  for (const char* mask : {"kept.rpl", "new.rpl"}) {
    run_state.replacement_mask = mask;
    RecordBuffer rb;
    rb.file_name = "a.txt";
    write_run_summary(0, &rb);
    EXPECT_EQ(rb.output, nullptr) << mask;
    // Closing a buffer that has no output is allowed, so a caller needs no check of its own after
    // a refused file.
    close_replacement_file(&rb);
  }
  EXPECT_EQ(read_file("kept.rpl"), "earlier\n");
  EXPECT_FALSE(exists("new.rpl"));
}

}  // namespace
}  // namespace vornik
