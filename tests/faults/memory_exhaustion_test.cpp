// A run that ends for want of memory, in the program itself under a small
// address-space limit: the message and the status are those of the
// allocation routine, and a replacement file being written leaves nothing
// behind (the run ends without its exit handlers).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORNIK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORNIK_UNDER_ASAN 1
#endif
#endif

namespace {

using vornik::test::directory_entries;

TEST(MemoryExhaustion, AnEndlessRecordEndsTheRunAndLeavesNoTemporaryCopy) {
#ifdef VORNIK_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit leaves";
#else
  char tmpl[] = "/tmp/vornik_memory_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string out_path = dir + ".out";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(120);
    // Standard input never ends and holds no line feed: one record that
    // grows until memory runs out.
    int in = ::open("/dev/zero", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(121);
    ::dup2(in, 0);
    ::dup2(out, 1);
    struct rlimit limit = {size_t{96} << 20, size_t{96} << 20};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(122);
    static char name[] = "vornik", quiet[] = "-Q", replace[] = "-r", pattern[] = "abc",
                standard_input[] = "-";
    char* argv[] = {name, quiet, replace, pattern, standard_input, nullptr};
    ::alarm(60);
    ::execv(VORNIK_DYNAMIC_BINARY, argv);
    _exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  std::ifstream in(out_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  ::unlink(out_path.c_str());
  std::vector<std::string> left = directory_entries(dir);
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 500 & 0xFF);
  EXPECT_EQ(text.str(), "No More Memory For Allocation");
  // Only the log may stay; the copy of standard input was never complete.
  EXPECT_EQ(left, std::vector<std::string>{"vornik.log"});
#endif
}

}  // namespace
