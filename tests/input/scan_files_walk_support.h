// Test support for the walk over scan-file arguments: a fixture with a fresh
// tree and fresh run settings, and a walk that visits files as the driver
// does (options, next file, release) and records what each visit saw.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/record_buffer.h"
#include "input/scan_files.h"
#include "platform/stream.h"
#include "run/options.h"
#include "run/run_state.h"
#include "run/scan_walk.h"
#include "run/settings.h"
#include "scan_files_test_tree.h"

namespace vornik::test {

struct Visit {
  std::string name;  // the current file name when it was handed out
  bool opened = false;
  bool binary = false;
  bool is_stdin = false;
  uint32_t record_numbers = 0;
  Stream* output = nullptr;  // the run's current output while it is scanned
};

class WalkTest : public ::testing::Test {
 protected:
  using Names = std::vector<std::string>;

  WalkTest() {
    run_settings = Settings();
    run_state.current_output = Stream::std_out();
    run_state.open_failure = 0;
    run_state.show_file_names = 0;
    run_state.current_file_name.clear();
  }

  // Starts the walk over a program vector "vornik <args>", cursor on args.
  void start(const std::vector<std::string>& args) {
    words_.assign(1, "vornik");
    words_.insert(words_.end(), args.begin(), args.end());
    pointers_.clear();
    for (std::string& w : words_) pointers_.push_back(w.data());
    pointers_.push_back(nullptr);
    arg_cursor = 1;
    start_scan_walk(static_cast<int>(words_.size()), pointers_.data());
  }

  // Visits the remaining files; `during` runs while each file is current.
  template <typename F>
  std::vector<Visit> visit_all(F during) {
    std::vector<Visit> visits;
    for (;;) {
      RecordBuffer* rb = next_scan_file();
      if (!rb) break;
      Visit v;
      v.name = run_state.current_file_name;
      v.opened = rb->input != nullptr;
      v.binary = rb->input && rb->input->binary();
      v.is_stdin = rb == run_state.stdin_buffer;
      v.record_numbers = run_settings.record_numbers;
      v.output = run_state.current_output;
      during(v);
      visits.push_back(v);
      release_scan_file(rb);
    }
    return visits;
  }

  std::vector<Visit> walk(const std::vector<std::string>& args) {
    start(args);
    return visit_all([](const Visit&) {});
  }

  static Names names(const std::vector<Visit>& visits) {
    Names n;
    for (const Visit& v : visits) n.push_back(v.name);
    return n;
  }

  TempTree tree_;
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

}  // namespace vornik::test
