// Faults in the middle of a run with threads: standard output that stops
// taking data halfway (a file-size limit), and a reader that goes away (a
// closed pipe). The threaded run must end as the sequential one does: the
// same bytes before the failure and nothing after it, the same report and
// status, and no thread left waiting.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_support.h"
#include "support/files.h"

namespace {

using vornik::test::read_file;
using vornik::test::write_file;

using vornik::test::Outcome;

// Makes a directory of `files` files, each with `hits` matching lines.
std::string make_tree(int files, int hits) {
  char base[] = "/tmp/vornik-pfault-XXXXXX";
  if (!mkdtemp(base)) return "";
  std::string dir = base;
  for (int i = 0; i < files; ++i) {
    std::string text;
    for (int k = 0; k < hits; ++k) text += "line " + std::to_string(k) + " of file " + std::to_string(i) + " abc\n";
    write_file(dir + "/f" + std::to_string(1000 + i) + ".txt", text);
  }
  return dir;
}

std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("vornik"));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

void set_threads(int threads) {
  if (threads) setenv("VORNIK_TEST_THREADS", std::to_string(threads).c_str(), 1);
  else unsetenv("VORNIK_TEST_THREADS");
}


TEST(ParallelFaults, AWriteErrorHalfwayEndsTheRunAsWithOneThread) {
  std::string dir = make_tree(300, 40);
  ASSERT_FALSE(dir.empty());
  const rlim_t limit = 150000;  // about a third of the output
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-n", "abc", "*.txt"}, std::vector<std::string>{"-s", "-k", "abc", "*.txt"}}) {
    Outcome one = vornik::test::run_in(VORNIK_BINARY, dir, args, 0, limit);
    Outcome many = vornik::test::run_in(VORNIK_BINARY, dir, args, 4, limit);
    EXPECT_EQ(one.status, 4);
    EXPECT_EQ(many.status, 4);
    EXPECT_EQ(one.out.size(), limit);
    EXPECT_TRUE(one.out == many.out) << one.out.size() << " vs " << many.out.size();
    EXPECT_EQ(one.err, "\nCan't Write StdOut\n");
    EXPECT_EQ(many.err, one.err);
  }
  ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// The reader takes some of the output and closes the pipe: the run ends at
// once and quietly, as the usual tools do (by the pipe signal, or with 0
// where the signal is ignored), threads or not: no thread keeps it alive.
TEST(ParallelFaults, AClosedPipeEndsTheRunQuietly) {
  std::string dir = make_tree(400, 50);
  ASSERT_FALSE(dir.empty());
  int sequential_status = -1;
  for (int threads : {0, 4, 8}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      set_threads(threads);
      std::vector<std::string> args = {"-n", "abc", "*.txt"};
      if (!threads) args.insert(args.begin(), "-J1");
      std::vector<char*> argv = argv_of(args);
      execv(VORNIK_BINARY, argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    while (got.size() < 20000) {
      ssize_t k = read(fds[0], buf, sizeof buf);
      if (k <= 0) break;
      got.append(buf, static_cast<size_t>(k));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_GE(got.size(), 20000u) << threads;
    const bool quiet = (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) ||
                       (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(quiet) << threads << ": " << status;
    if (threads == 0) sequential_status = status;
    else EXPECT_EQ(status, sequential_status) << threads;
  }
  ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
