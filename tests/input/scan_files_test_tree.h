// Test support for the scan-file tests: a temporary directory tree that is
// the current directory while a test runs, file and time helpers, and the
// capture of standard output.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/record_buffer.h"
#include "platform/stream.h"

namespace vornik::test {

// A fresh directory, made current for the lifetime of the object.
class TempTree {
 public:
  TempTree() {
    char tmpl[] = "/tmp/vornik_scan_XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    root_ = d;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }
  ~TempTree() {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::filesystem::path old_;
};

inline void make_file(const std::string& path, const std::string& content = "x\n") {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Seconds since the epoch of a local date and time.
inline time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return mktime(&t);
}

inline void set_mtime(const std::string& path, time_t when) {
  struct timespec times[2];
  times[0].tv_sec = when;
  times[0].tv_nsec = 0;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
}

// Takes a found-file list apart into "directory + name" texts and frees it.
inline std::vector<std::string> take_names(RecordBuffer* list) {
  std::vector<std::string> names;
  while (list) {
    RecordBuffer* next = list->next;
    names.push_back(list->dir_path + list->file_name);
    delete list;
    list = next;
  }
  return names;
}

// Captures what the program writes to standard output (descriptor 1).
class CaptureStdout {
 public:
  CaptureStdout() {
    Stream::flush_standard();
    std::fflush(stdout);
    char tmpl[] = "/tmp/vornik_out_XXXXXX";
    fd_ = mkstemp(tmpl);
    path_ = tmpl;
    saved_ = dup(1);
    dup2(fd_, 1);
  }
  std::string finish() {
    if (saved_ >= 0) {
      Stream::flush_standard();
      std::fflush(stdout);
      dup2(saved_, 1);
      close(saved_);
      close(fd_);
      saved_ = -1;
      text_ = file_text(path_);
      std::remove(path_.c_str());
    }
    return text_;
  }
  ~CaptureStdout() { finish(); }

 private:
  int fd_ = -1;
  int saved_ = -1;
  std::string path_;
  std::string text_;
};

}  // namespace vornik::test
