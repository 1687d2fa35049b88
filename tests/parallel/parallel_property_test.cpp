// Searching with threads against searching with one, on generated trees:
// random files (empty ones, ones larger than the file buffer, CR LF ones,
// names that do not exist), list files with option lines, options between
// the files. Every run's standard output, standard error, exit status,
// replacement files and log must be byte for byte those of -J1. Runs the
// real binaries (normal and tiny buffer); the threaded run uses the test
// setting that starts the threads at the second file with output bounds of
// a few bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "run_support.h"
#include "support/files.h"

namespace {

using vornik::test::directory_entries;
using vornik::test::read_file;
using vornik::test::write_file;

using vornik::test::Outcome;

// Runs the binary in `dir`; `threads` sets the test setting (0: -J1 run).
Outcome run(const std::string& binary, const std::string& dir, const std::vector<std::string>& args,
            int threads) {
  return vornik::test::run_in(binary, dir, args, threads);
}

const char* const kLines[] = {"abc", "ABC def", "xabcx abc", "hit", "foo bar", "", "abc abc abc",
                              "nothing here", "Hit HIT", "ab\tc"};
// Options that may follow each other in any order, and (in some rounds)
// all of them, most of which exclude others: those runs end with an
// illegal option somewhere in the walk.
const std::vector<std::string> kCompatible = {"-n", "-k", "-i", "-o", "-a", "-m2", "-l",
                                              "-E5", "-I", "-N", "-b", "-u", "-F"};
const std::vector<std::string> kCounting = {"-i", "-o", "-a", "-l", "-E5", "-u", "-b"};
const std::vector<std::string> kAll = {"-n", "-c", "-k", "-i", "-h", "-F", "-o", "-C", "-a",
                                       "-m2", "-v", "-M", "-N", "-I", "-j12", "-b", "-l", "-E5"};

std::string random_text(std::mt19937& rng) {
  std::string text;
  const unsigned kind = rng() % 10;
  if (kind == 0) return text;  // empty
  const size_t lines = kind == 1 ? 9000 + rng() % 3000 : rng() % 60;  // some beyond the buffer
  const bool crlf = rng() % 5 == 0;
  for (size_t i = 0; i < lines; ++i) {
    text += kLines[rng() % (sizeof kLines / sizeof kLines[0])];
    if (kind == 1) text += " filler filler filler filler";
    text += crlf ? "\r\n" : "\n";
  }
  if (rng() % 4 == 0) text += "abc without a line end";
  return text;
}

const std::vector<std::string>* g_options = &kCompatible;

std::string pick_option(std::mt19937& rng) { return (*g_options)[rng() % g_options->size()]; }

// A tree of files in two levels, list files naming some of them with
// options, and the arguments of one run.
std::vector<std::string> make_case(std::mt19937& rng, const std::string& dir) {
  std::vector<std::string> args;
  switch (rng() % 4) {
    case 0: g_options = &kAll; break;
    case 1:
      g_options = &kCounting;
      args.push_back("-c");
      break;
    default: g_options = &kCompatible; break;
  }
  const char* const subs[] = {"", "s1/", "s2/", "s1/t/"};
  mkdir((dir + "/s1").c_str(), 0755);
  mkdir((dir + "/s2").c_str(), 0755);
  mkdir((dir + "/s1/t").c_str(), 0755);
  const size_t files = 100 + rng() % 200;
  std::vector<std::string> names;
  for (size_t i = 0; i < files; ++i) {
    std::string name = std::string(subs[rng() % 4]) + (rng() % 3 ? "f" : "g") + std::to_string(i) +
                       (rng() % 3 ? ".txt" : ".c");
    write_file(dir + "/" + name, random_text(rng));
    names.push_back(name);
  }
  std::vector<std::string> specs = {"*.txt", "s1/*.c", "s2/*", "s1/t/*.txt", "missing.txt", "*.c"};
  for (int l = 0; l < 3; ++l) {
    std::string list;
    const size_t lines = 2 + rng() % 6;
    for (size_t i = 0; i < lines; ++i) {
      std::string line = rng() % 2 ? specs[rng() % specs.size()] : names[rng() % names.size()];
      for (unsigned k = rng() % 3; k > 0; --k) line += " " + pick_option(rng);
      list += line + "\n";
    }
    write_file(dir + "/l" + std::to_string(l) + ".lst", list);
  }

  if (rng() % 3 == 0) args.push_back("-C");
  if (rng() % 2) args.push_back("-s");
  if (rng() % 3 == 0) args.push_back("-S");
  if (rng() % 4 == 0 && g_options != &kCounting) args.push_back("-T");
  const char* const patterns[] = {"abc", "a[bx]c|hit", "(ab)c", "hit"};
  args.push_back(patterns[rng() % 4]);
  const size_t words = 3 + rng() % 6;
  for (size_t i = 0; i < words; ++i) {
    switch (rng() % 4) {
      case 0: args.push_back("@l" + std::to_string(rng() % 3) + ".lst"); break;
      case 1: args.push_back(pick_option(rng)); break;
      case 2: args.push_back(names[rng() % names.size()]); break;
      default: args.push_back(specs[rng() % specs.size()]); break;
    }
  }
  return args;
}

void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string describe(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += " '" + a + "'";
  return s;
}

TEST(ParallelSearch, ThreadsWriteWhatOneThreadWrites) {
  std::mt19937 rng(19);
  char base[] = "/tmp/vornik-par-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string dir = std::string(base) + "/tree";
  size_t compared_bytes = 0, full_runs = 0;
  for (int round = 0; round < 12; ++round) {
    shell("rm -rf '" + dir + "' && mkdir '" + dir + "'");
    std::vector<std::string> args = make_case(rng, dir);
    for (const char* binary : {VORNIK_BINARY, VORNIK_TINY_BINARY}) {
      Outcome one = run(binary, dir, args, 0);
      Outcome many = run(binary, dir, args, 8);
      EXPECT_EQ(one.status, many.status) << describe(args);
      EXPECT_EQ(one.err, many.err) << describe(args);
      EXPECT_TRUE(one.out == many.out) << describe(args) << "\n" << one.out.size() << " vs "
                                       << many.out.size() << " bytes";
      compared_bytes += one.out.size();
      if ((one.status == 0 || one.status == 2) && one.out.size() > 1000) ++full_runs;
    }
  }
  // The trees are built so that the runs write something to compare.
  EXPECT_GT(compared_bytes, 10000u);
  EXPECT_GE(full_runs, 8u);
  shell("rm -rf '" + std::string(base) + "'");
}

// A simulated replacement run (-z) and a replacement run (-r) write the same
// log and the same replacement files with the threads' setting as with one.
TEST(ParallelSearch, ReplacementRunsWriteTheSameFilesAndLog) {
  std::mt19937 rng(23);
  char base[] = "/tmp/vornik-par-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string dir = std::string(base) + "/tree";
  for (const char* option : {"-z", "-r"}) {
    std::vector<std::string> results[2];
    Outcome outcomes[2];
    for (int pass = 0; pass < 2; ++pass) {
      std::mt19937 same = rng;  // both passes build the same tree
      shell("rm -rf '" + dir + "' && mkdir '" + dir + "'");
      std::vector<std::string> args = make_case(same, dir);
      args.insert(args.begin(), option);
      outcomes[pass] = run(VORNIK_BINARY, dir, args, pass == 0 ? 0 : 8);
      std::vector<std::string> names = directory_entries(dir);
      std::sort(names.begin(), names.end());
      for (const std::string& name : names)
        if (name.size() > 4 && (name.ends_with(".rpl") || name == "vornik.log"))
          results[pass].push_back(name + "\n" + read_file(dir + "/" + name));
    }
    EXPECT_EQ(outcomes[0], outcomes[1]) << option;
    EXPECT_EQ(results[0], results[1]) << option;
    EXPECT_FALSE(results[0].empty()) << option;
  }
  shell("rm -rf '" + std::string(base) + "'");
}

}  // namespace
