// Opening the replacement log: once per run, in text mode, and a run that
// cannot create it goes on without it. Each case runs in a child process,
// since the log is opened at most once per process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/stream.h"
#include "run/run_state.h"
#include "run/run_summary.h"
#include "support/files.h"

namespace vornik {
namespace {

using vornik::test::read_file;

std::string make_temp_dir() {
  char tmpl[] = "/tmp/vornik_log_XXXXXX";
  if (!::mkdtemp(tmpl)) return "";
  return tmpl;
}

TEST(ReplacementLogDeathTest, CreatesTheLogInTextModeOnce) {
  std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  {
    std::ofstream old(dir + "/vornik.log");
    old << "left over from an earlier run";
  }
  EXPECT_EXIT(
      {
        if (::chdir(dir.c_str()) != 0) std::_Exit(10);
        open_replacement_log();
        Stream* log = run_state.replacement_log;
        if (!log || log->binary() || run_state.open_failure) std::_Exit(11);
        open_replacement_log();  // a second -r or -z keeps the same log
        if (run_state.replacement_log != log) std::_Exit(12);
        log->puts("line\n");
        log->close();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(dir + "/vornik.log"), "line\n");
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(ReplacementLogDeathTest, AnUncreatableLogIsReportedAndTheRunGoesOn) {
  std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  // A directory of that name cannot be opened for writing.
  ASSERT_EQ(::mkdir((dir + "/vornik.log").c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        if (::chdir(dir.c_str()) != 0) std::_Exit(10);
        if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(14);
        open_replacement_log();
        if (run_state.replacement_log || run_state.open_failure != 1) std::_Exit(11);
        // Tried once: a later -r neither retries nor reports again.
        if (::rmdir("vornik.log") != 0) std::_Exit(12);
        open_replacement_log();
        if (run_state.replacement_log) std::_Exit(13);
        Stream::std_out()->flush();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(ReplacementLogDeathTest, TheFailureMessageNamesTheLog) {
  std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(::mkdir((dir + "/vornik.log").c_str(), 0755), 0);
  // Standard output goes to a file in the child, and the parent reads it.
  std::string printed = dir + "/printed";
  EXPECT_EXIT(
      {
        if (::chdir(dir.c_str()) != 0) std::_Exit(10);
        if (!std::freopen("printed", "w", stdout)) std::_Exit(11);
        open_replacement_log();
        Stream::std_out()->flush();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(printed), "\nCan't Open vornik.log\n");
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace vornik
