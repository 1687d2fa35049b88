// Running the compiled-file writer and reader through real files, with the
// run-wide records reset around every test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run/compiled_file.h"
#include "match/dispatch.h"
#include "patterns/pattern_input.h"
#include "platform/stream.h"
#include "run/run_state.h"
#include "run/settings.h"

namespace vornik::test {

// The process id keeps test programs that run side by side apart. Within one process the same tag
// gives the same path.
inline std::string temp_path(const std::string& tag) {
  return ::testing::TempDir() + "vornik_compiled_" + std::to_string(::getpid()) + "_" + tag;
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void put_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Opens a compiled file the way the pattern-file test does: the first byte
// has been consumed when the reader starts.
inline Stream* open_after_kind_byte(const std::string& path) {
  Stream* in = Stream::open(path, "rb");
  if (in) in->get();
  return in;
}

// Fixture that gives each test clean run-wide records and removes its files afterwards.
class CompiledFileTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    // Must come before reset(), which only drops the pointer and would leak the set.
    release_pattern_set(run_state.terminators);
    reset();
    for (const auto& p : paths_) std::remove(p.c_str());
  }
  // Tests also call this between writing and reading. It frees nothing, so terminators already
  // installed have to be released first.
  static void reset() {
    pattern_input = PatternInput();
    run_state.terminators = nullptr;
    run_state.replacement_mask = "{_filename_}.rpl";
    run_settings.force_regex = 0;
    run_settings.force_keyword = 0;
  }
  std::string path(const std::string& tag) {
    paths_.push_back(temp_path(tag));
    return paths_.back();
  }
  std::vector<uint8_t> write(PatternSet* search, PatternSet* terminators) {
    std::string p = path("written");
    Stream* out = Stream::open(p, "wb");
    EXPECT_NE(out, nullptr);
    // The stream is not closed here, yet the file is read back at once, so write_compiled_file
    // must have finished with it on return.
    EXPECT_TRUE(write_compiled_file(search, terminators, out));
    return file_bytes(p);
  }
  PatternSet* read(const std::vector<uint8_t>& bytes) {
    std::string p = path("read");
    put_file(p, bytes);
    // Terminators found in the file land in run_state.terminators; only the search set is
    // returned.
    return read_compiled_file(open_after_kind_byte(p));
  }

 private:
  std::vector<std::string> paths_;
};

}  // namespace vornik::test

namespace vornik::test {
// The first offset at which two byte strings differ, for readable failures.
inline std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "equal";
  // When one string is the start of the other, its side reads "end": {1, 2} against {1, 2, 3}
  // gives "sizes 2/3, offset 2: end vs 3".
  auto at = [&](const std::vector<uint8_t>& v) {
    return i < v.size() ? std::to_string(v[i]) : std::string("end");
  };
  return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ", offset " +
         std::to_string(i) + ": " + at(a) + " vs " + at(b);
}
}  // namespace vornik::test
