// Runs the real binary as a user would, for the tests that compare threaded
// runs with sequential ones: in a directory of its own, standard input
// empty, standard output and error caught in files beside that directory
// (never inside it, where a tree search would find them).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"

namespace vornik::test {

struct Outcome {
  std::string out, err;
  int status = -1;  // the exit status, or 1000 + the signal that ended it
  bool operator==(const Outcome&) const = default;
};

// `threads` sets the test setting that forces threads (0: a -J1 run);
// `file_size_limit` bounds what standard output may take, and a write past
// it fails instead of ending the run by a signal.
inline Outcome run_in(const std::string& binary, const std::string& dir, std::vector<std::string> args,
                      int threads, rlim_t file_size_limit = RLIM_INFINITY) {
  if (threads == 0) args.insert(args.begin(), "-J1");
  const std::string out_name = dir + ".out", err_name = dir + ".err";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (file_size_limit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit r{file_size_limit, file_size_limit};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    if (threads) setenv("VORNIK_TEST_THREADS", std::to_string(threads).c_str(), 1);
    else unsetenv("VORNIK_TEST_THREADS");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("vornik"));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.out = read_file(out_name);
  o.err = read_file(err_name);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  std::remove(out_name.c_str());
  std::remove(err_name.c_str());
  return o;
}

}  // namespace vornik::test
