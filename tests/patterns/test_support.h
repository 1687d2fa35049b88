// Helpers of the pattern-input tests: a temporary directory for pattern
// files, a fresh pattern-input state, and running a piece of the program in
// a child process with given standard input, capturing its standard output
// and exit status (for reads from standard input and for runs that end).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "patterns/expansion.h"
#include "patterns/pattern_input.h"
#include "platform/stream.h"
#include "run/run_state.h"
#include "run/settings.h"

namespace vornik::test {

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/vornik_patterns_XXXXXX";
    char* made = mkdtemp(name);
    path_ = made ? made : "/tmp";
  }
  ~TempDir() {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(path_.c_str());
  }
  // Writes a file (bytes as given) and returns its full name.
  std::string write(const std::string& name, const std::string& content) {
    std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary) << content;
    files_.push_back(full);
    return full;
  }
  std::string file(const std::string& name) {
    std::string full = path_ + "/" + name;
    files_.push_back(full);
    return full;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

inline void reset_pattern_state() {
  pattern_input = PatternInput();
  clear_user_named_expressions();
  use_file_mask_names(nullptr);
  serve_run(&run_host());
  run_state.replacement_mask = "{_filename_}.rpl";
  run_settings = Settings();
}

struct ChildResult {
  int status = -1;  // exit status, or -1 when the child did not exit
  std::string output;
};

// Runs `body` in a child process whose standard input holds `input` and
// whose standard output is captured. A body that returns exits with 0.
inline ChildResult run_in_child(const std::function<void()>& body, const std::string& input = "") {
  TempDir dir;
  std::string in_name = dir.write("stdin", input);
  std::string out_name = dir.file("stdout");
  Stream::flush_standard();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_name.c_str(), O_RDONLY);
    int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    body();
    Stream::flush_standard();
    _exit(0);
  }
  ChildResult result;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  std::ifstream f(out_name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  result.output = ss.str();
  return result;
}

}  // namespace vornik::test
