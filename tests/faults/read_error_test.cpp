// Read errors in the middle of a source, injected with a preloaded read()
// (read_fault_shim.cpp) into a dynamically linked build of the program: the
// part read before the error must never pass for the whole source.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

using vornik::test::read_file;
using vornik::test::write_file;
using vornik::test::directory_entries;

std::string repeated(const std::string& line, size_t times) {
  std::string s;
  s.reserve(line.size() * times);
  for (size_t i = 0; i < times; ++i) s += line;
  return s;
}

const std::string kProduct =
    "Vornik OS/2 Vers 1.00. Regular Expression/Keyword Search/Replace. Feb 17 1995\n";

struct Result {
  int status = -1;
  std::string out;
};

class ReadErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vornik_read_error_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    marker_ = dir_ + ".loaded";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "' '" + marker_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Runs the program in the test's directory with reads of `fault_file`
  // failing after `after` bytes; standard input from the file `stdin_file`
  // of the directory (or /dev/null).
  Result run(const std::vector<std::string>& args, const std::string& fault_file, size_t after,
             const std::string& stdin_file = "") {
    Result r;
    std::string out_path = dir_ + ".out";
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir_.c_str()) != 0) _exit(120);
      int in = ::open(stdin_file.empty() ? "/dev/null" : stdin_file.c_str(), O_RDONLY);
      int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0) _exit(121);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::setenv("LD_PRELOAD", READ_FAULT_SHIM, 1);
      ::setenv("VORNIK_FAULT_FILE", fault_file.c_str(), 1);
      ::setenv("VORNIK_FAULT_AFTER", std::to_string(after).c_str(), 1);
      ::setenv("VORNIK_FAULT_LOADED", marker_.c_str(), 1);
      // The sanitizer build's runtime would refuse a library loaded ahead
      // of it.
      ::setenv("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0", 1);
      std::vector<char*> argv;
      static char name[] = "vornik";
      argv.push_back(name);
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::alarm(60);
      ::execv(VORNIK_DYNAMIC_BINARY, argv.data());
      _exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    r.out = read_file(out_path);
    ::unlink(out_path.c_str());
    return r;
  }

  bool preload_works() {
    struct stat st;
    return ::stat(marker_.c_str(), &st) == 0;
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  std::string marker_;
};

#define SKIP_WITHOUT_PRELOAD()                                                      \
  if (!preload_works()) GTEST_SKIP() << "the preloaded read() did not take effect here"

// 300,000 bytes of "abc\n": the first chunk reads, the next one fails.
const std::string kBig = repeated("abc\n", 75000);

TEST_F(ReadErrorTest, AScanFileCutByAReadErrorIsReportedAndFailsTheRun) {
  write_file(path("a.txt"), kBig);
  write_file(path("b.txt"), "abc\n");
  Result r = run({"-c", "abc", "a.txt", "b.txt"}, "a.txt", 100000);
  SKIP_WITHOUT_PRELOAD();
  EXPECT_EQ(r.status, 4);
  size_t report = r.out.find("\nCan't Read a.txt\n");
  ASSERT_NE(report, std::string::npos) << r.out;
  // The file read before it counts what it read; the file after it is
  // searched as usual.
  EXPECT_NE(r.out.find("b.txt\nMatch           Count:      1\n", report), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Records       Scanned:  75000"), std::string::npos) << r.out;
}

TEST_F(ReadErrorTest, AReplacementCutByAReadErrorNeverTakesThePlaceOfTheEarlierFile) {
  write_file(path("a.txt"), kBig);
  write_file(path("a.rpl"), "an earlier replacement\n");
  Result r = run({"-r", "b", "a.txt"}, "a.txt", 100000);
  SKIP_WITHOUT_PRELOAD();
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.out.find("\nCan't Read a.txt\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(path("a.rpl")), "an earlier replacement\n");
  // Nothing is left behind: no temporary file, no part of a copy.
  std::vector<std::string> names = directory_entries(dir_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.rpl", "a.txt", "vornik.log"}));
}

TEST_F(ReadErrorTest, StandardInputCutByAReadErrorIsReportedAsStdInp) {
  write_file(path("in.txt"), kBig);
  Result r = run({"-c", "abc"}, "-", 100000, "in.txt");
  SKIP_WITHOUT_PRELOAD();
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.out.find("\nCan't Read StdInp\n"), std::string::npos) << r.out;
}

TEST_F(ReadErrorTest, AListFileCutByAReadErrorEndsThatListFileOnly) {
  write_file(path("b.txt"), "abc\n");
  write_file(path("c.txt"), "abc\n");
  // Far more lines than one read brings in; each names b.txt.
  write_file(path("l.lst"), repeated("b.txt\n", 5000));
  Result r = run({"-c", "abc", "@l.lst", "c.txt"}, "l.lst", 4096);
  SKIP_WITHOUT_PRELOAD();
  EXPECT_EQ(r.status, 4);
  size_t report = r.out.find("\nCan't Read l.lst\n");
  ASSERT_NE(report, std::string::npos) << r.out;
  // The lines read before the error were used, c.txt after the list too.
  EXPECT_NE(r.out.find("\nb.txt\nMatch"), std::string::npos);
  EXPECT_NE(r.out.find("\nc.txt\nMatch", report), std::string::npos) << r.out;
}

TEST_F(ReadErrorTest, APatternFileCutByAReadErrorStopsTheRunAtOnce) {
  write_file(path("a.txt"), "abc\n");
  std::string patterns;
  for (int i = 0; i < 3000; ++i) patterns += "word" + std::to_string(i) + "\n";
  write_file(path("p.pat"), patterns);
  Result r = run({"-f", "p.pat", "a.txt"}, "p.pat", 4096);
  SKIP_WITHOUT_PRELOAD();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kProduct + "\nCan't Read p.pat\n");
}

}  // namespace
