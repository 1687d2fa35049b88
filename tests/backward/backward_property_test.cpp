// Backward search against forward search on generated files: record for
// record, the backward matches are the forward ones, last first, with
// records numbered from the end; "-m k" keeps the last k. Runs the real
// binaries (normal and tiny buffer).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the binary in `dir` (names beginning with "/" would be options).
std::string run(const std::string& binary, const std::string& dir, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(fds[1], 1);
    close(fds[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("vornik"));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t k;
  while ((k = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(k));
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  return out;
}

struct Hit {
  unsigned record;
  std::string rest;  // index/length field and the record text
  bool operator==(const Hit&) const = default;
};

// The match lines of `-h -I -n` output: "   iI/  lL:      rR: text".
std::vector<Hit> hits(const std::string& out) {
  std::vector<Hit> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t r = line.find("R: ");
    if (line.find("I/") == std::string::npos || r == std::string::npos) continue;
    size_t start = line.find_last_of(' ', r) + 1;
    v.push_back({static_cast<unsigned>(std::stoul(line.substr(start, r - start))),
                 line.substr(0, line.find("L:") + 2) + "|" + line.substr(r + 3)});
  }
  return v;
}

TEST(BackwardSearch, MatchesAreTheForwardOnesLastFirst) {
  std::mt19937 rng(7);
  const char alphabet[] = "aabbc\n";
  char dir[] = "/tmp/vornik-back-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/f.txt";
  size_t total_hits = 0;
  for (const char* binary : {VORNIK_BINARY, VORNIK_TINY_BINARY}) {
    for (int round = 0; round < 25; ++round) {
      std::string text;
      size_t n = rng() % 400;
      for (size_t i = 0; i < n; ++i) text += alphabet[rng() % 6];
      text += '\n';  // every output line then ends, so the lines can be told apart
      {
        std::ofstream f(path, std::ios::binary);
        f << text;
      }
      unsigned records = 0;
      for (char c : text) records += c == '\n';
      if (!text.empty() && text.back() != '\n') ++records;
      for (const char* pattern : {"ab", "a+b", "c\\na"}) {
        std::vector<std::string> common = {"-h", "-I", "-n", "-a", "-R", pattern, "f.txt"};
        if (std::string(pattern) == "ab") common[4] = "-K";
        std::vector<Hit> forward = hits(run(binary, dir, common));
        std::vector<std::string> back_args = common;
        back_args.insert(back_args.begin(), "-b");
        std::vector<Hit> backward = hits(run(binary, dir, back_args));
        total_hits += forward.size();
        std::vector<Hit> want;
        for (auto it = forward.rbegin(); it != forward.rend(); ++it) want.push_back({records - it->record + 1, it->rest});
        if (std::string(pattern) == "c\\na") {
          // Lines of a match over two records come last record first.
          want.clear();
          for (size_t i = forward.size(); i >= 2; i -= 2) {
            want.push_back({records - forward[i - 1].record + 1, forward[i - 1].rest});
            want.push_back({records - forward[i - 2].record + 1, forward[i - 2].rest});
          }
        }
        EXPECT_EQ(backward.size(), want.size()) << binary << " " << pattern << " round " << round;
        EXPECT_TRUE(backward == want) << binary << " " << pattern << " round " << round;
        // -m 2 keeps the last two matches.
        back_args.insert(back_args.begin(), "-m2");
        std::vector<Hit> limited = hits(run(binary, dir, back_args));
        size_t lines_per_match = std::string(pattern) == "c\\na" ? 2 : 1;
        std::vector<Hit> want_limited(want.begin(), want.begin() + std::min(want.size(), 2 * lines_per_match));
        EXPECT_TRUE(limited == want_limited) << binary << " " << pattern << " round " << round;
      }
    }
  }
  EXPECT_GT(total_hits, 500u);  // the files are made to hold many matches
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
