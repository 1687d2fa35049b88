// The include-arrow rule of docs/ARCHITECTURE.md, as a function the tests
// can feed a real tree or a made-up one. The map names the folders of src/
// from the bottom up; a folder may include its own files and those of the
// folders below it, and nothing else except the arrows the map lists as
// still to be removed. A listed arrow that the tree no longer uses is an
// error too, so the list only ever shrinks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vornik::architecture {

struct IncludeMap {
  std::vector<std::string> layers;                          // bottom first
  std::set<std::pair<std::string, std::string>> pending;    // from -> to, still to remove
};

// One `#include "folder/..."` line of a file in folder `from`.
struct IncludeLine {
  std::string from;
  std::string to;
  std::string where;  // file and line, for the message
};

namespace fs = std::filesystem;

namespace {

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The lines of the fenced block that opens with "```name".
std::vector<std::string> fenced_block(const std::string& text, const std::string& name, bool* found) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  *found = false;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (!inside) {
      if (t == "```" + name) inside = *found = true;
      continue;
    }
    if (t == "```") break;
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

}  // namespace

IncludeMap parse_map(const std::string& text, std::string* error) {
  IncludeMap map;
  error->clear();
  bool found = false;
  for (const std::string& l : fenced_block(text, "layers", &found)) map.layers.push_back(l);
  if (!found || map.layers.empty()) *error = "the map has no ```layers block";
  for (const std::string& l : fenced_block(text, "pending", &found)) {
    // "from -> to", then anything (the reason).
    std::istringstream words(l);
    std::string from, arrow, to;
    words >> from >> arrow >> to;
    if (arrow != "->" || to.empty()) {
      *error = "a pending line is not 'from -> to ...': " + l;
      continue;
    }
    map.pending.insert({from, to});
  }
  return map;
}

std::vector<IncludeLine> read_includes(const std::string& src_root) {
  static const std::regex include_line(R"(^\s*#\s*include\s*"([A-Za-z0-9_]+)/)");
  std::vector<IncludeLine> out;
  for (const auto& entry : fs::recursive_directory_iterator(src_root)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    const fs::path rel = fs::relative(entry.path(), src_root);
    if (rel.begin() == rel.end() || std::next(rel.begin()) == rel.end()) continue;  // a file at the top
    const std::string from = rel.begin()->string();
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::smatch m;
      if (std::regex_search(line, m, include_line) && m[1] != from)
        out.push_back({from, m[1], rel.string() + ":" + std::to_string(number)});
    }
  }
  std::sort(out.begin(), out.end(), [](const IncludeLine& a, const IncludeLine& b) { return a.where < b.where; });
  return out;
}

std::vector<std::string> list_folders(const std::string& src_root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(src_root))
    if (entry.is_directory()) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> check_arrows(const IncludeMap& map, const std::vector<IncludeLine>& lines,
                                      const std::vector<std::string>& folders) {
  std::vector<std::string> problems;
  std::map<std::string, size_t> level;
  for (size_t i = 0; i < map.layers.size(); ++i) level[map.layers[i]] = i;
  for (const std::string& f : folders)
    if (!level.count(f)) problems.push_back("folder " + f + " is not placed in the map");
  std::set<std::pair<std::string, std::string>> used_pending;
  for (const IncludeLine& l : lines) {
    const auto from = level.find(l.from);
    const auto to = level.find(l.to);
    if (from == level.end() || to == level.end()) {
      problems.push_back(l.where + ": " + l.from + " -> " + l.to + " names a folder the map does not place");
      continue;
    }
    if (to->second < from->second) continue;
    if (map.pending.count({l.from, l.to})) {
      used_pending.insert({l.from, l.to});
      continue;
    }
    problems.push_back(l.where + ": " + l.from + " -> " + l.to + " runs up the map");
  }
  for (const auto& p : map.pending)
    if (!used_pending.count(p))
      problems.push_back("pending arrow " + p.first + " -> " + p.second +
                         " is no longer used: take it off the map");
  return problems;
}

}  // namespace vornik::architecture

namespace {

using vornik::architecture::check_arrows;
using vornik::architecture::IncludeLine;
using vornik::architecture::list_folders;
using vornik::architecture::parse_map;
using vornik::architecture::read_includes;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* kSmallMap =
    "text before\n"
    "```layers\n"
    "common\n"
    "engine\n"
    "run\n"
    "```\n"
    "```pending\n"
    "engine -> run   (a reason)\n"
    "```\n";

// The rule on a made-up tree: down is allowed, up only while pending, a
// pending arrow that nothing uses any more is stale, an unplaced folder is
// reported.
TEST(IncludeArrows, TheRuleOnAMadeUpTree) {
  std::string error;
  const auto map = parse_map(kSmallMap, &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(map.layers, (std::vector<std::string>{"common", "engine", "run"}));
  const std::vector<std::string> folders = {"common", "engine", "run"};

  struct Case {
    const char* what;
    std::vector<IncludeLine> lines;
    size_t problems;
  } cases[] = {
      {"downward arrows and the pending one", {{"run", "engine", "a"}, {"engine", "common", "b"}, {"engine", "run", "c"}}, 0},
      {"an arrow up that is not pending", {{"engine", "run", "c"}, {"common", "engine", "d"}}, 1},
      {"the pending arrow no longer used", {{"run", "common", "e"}}, 1},
      {"a folder the map does not place", {{"engine", "run", "c"}, {"extra", "common", "f"}}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_arrows(map, c.lines, folders).size(), c.problems) << c.what;

  EXPECT_EQ(check_arrows(map, {{"engine", "run", "c"}}, {"common", "engine", "run", "stray"}).size(), 1u)
      << "a folder of the tree that the map does not place";
}

TEST(IncludeArrows, AMapWithoutLayersOrWithAMalformedPendingLineIsRefused) {
  std::string error;
  parse_map("no blocks here\n", &error);
  EXPECT_NE(error, "");
  parse_map("```layers\na\n```\n```pending\na to b\n```\n", &error);
  EXPECT_NE(error, "");
}

// Reads a real tree on disk, so that the include-line reading itself is
// shown to find an arrow that breaks the rule.
TEST(IncludeArrows, AForbiddenIncludeInATreeOnDiskIsFound) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("include_arrows_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "common");
  fs::create_directories(root / "engine");
  fs::create_directories(root / "run");
  std::ofstream(root / "engine" / "e.cpp") << "#include \"common/c.h\"\n#include \"engine/e.h\"\n";
  std::ofstream(root / "run" / "r.cpp") << "  #  include \"engine/e.h\"\n";
  std::string error;
  auto map = parse_map("```layers\ncommon\nengine\nrun\n```\n", &error);
  EXPECT_TRUE(check_arrows(map, read_includes(root.string()), list_folders(root.string())).empty());

  std::ofstream(root / "common" / "c.h") << "#include <vector>\n#include \"run/r.h\"\n";
  const auto problems = check_arrows(map, read_includes(root.string()), list_folders(root.string()));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("common/c.h:2: common -> run"), std::string::npos) << problems[0];
  fs::remove_all(root);
}

// The program's own tree against docs/ARCHITECTURE.md.
TEST(IncludeArrows, TheSourceTreeFollowsTheMap) {
  const std::string root = VORNIK_SOURCE_DIR;
  std::string error;
  const auto map = parse_map(read_text(root + "/docs/ARCHITECTURE.md"), &error);
  ASSERT_EQ(error, "");
  const auto problems = check_arrows(map, read_includes(root + "/src"), list_folders(root + "/src"));
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  EXPECT_TRUE(problems.empty()) << all;
}

}  // namespace
