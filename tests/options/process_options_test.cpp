// The option processor end to end over argument vectors: every option's
// effect on the run settings and the run state, the compatibility rule in
// action, both option strings, and the exit statuses of its failures (death
// tests; a POSIX parent sees the status modulo 256).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "input/record_buffer.h"
#include "patterns/pattern_input.h"
#include "platform/stream.h"
#include "run/options.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "run/terminator_sets.h"

namespace vornik {
namespace {

int status(int s) { return s & 0xFF; }

// Runs the option processor over "vornik" followed by `words`.
class Args {
 public:
  Args(std::initializer_list<std::string> words) : Args(std::vector<std::string>(words)) {}
  explicit Args(const std::vector<std::string>& words) : words_{"vornik"} {
    for (const auto& w : words) words_.push_back(w);
    for (auto& w : words_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
  }
  Args(const Args&) = delete;
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return ptrs_.data(); }
  // The words after "vornik", for the failure messages.
  std::string text() const {
    std::string out;
    for (size_t i = 1; i < words_.size(); ++i) out += (i > 1 ? " " : "") + words_[i];
    return out;
  }

 private:
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};

// From the first word of a fresh vector, as the driver and the list-file
// reader start one.
void process(Args& args) {
  arg_cursor = 1;
  process_options(args.argc(), args.argv());
}

// Gives the child of a death test an empty standard input, so that reading
// patterns from it ends at once.
void empty_stdin() {
  int fd = open("/dev/null", O_RDONLY);
  dup2(fd, 0);
  close(fd);
}

// Moves the child of a death test into a fresh directory, where it may
// create the replacement log; the directory goes when the child ends.
char temp_dir[] = "/tmp/vornik-log-XXXXXX";
void remove_temp_dir() {
  unlink("vornik.log");
  rmdir(temp_dir);
}
void enter_temp_dir() {
  if (!mkdtemp(temp_dir) || chdir(temp_dir) != 0) std::exit(10);
  std::atexit(remove_temp_dir);
}

// Temporary files of a test; removed when the process ends, also in the
// children of death tests, which end without tearing the test down.
std::vector<std::string>* temp_files = nullptr;
void remove_temp_files() {
  for (const auto& f : *temp_files) unlink(f.c_str());
}
std::string temp_file(const std::string& content) {
  if (!temp_files) {
    temp_files = new std::vector<std::string>;
    std::atexit(remove_temp_files);
  }
  char tmpl[] = "/tmp/vornik-opt-XXXXXX";
  int fd = mkstemp(tmpl);
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
  close(fd);
  temp_files->push_back(tmpl);
  return tmpl;
}

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    run_settings = Settings{};
    reset_options();
    run_state.current_output = Stream::std_out();
    run_state.terminators = line_feed_terminators();
    pattern_input = PatternInput{};
    Stream::std_out()->flush();
  }
  void TearDown() override {
    Stream::std_out()->set_binary(false);
    run_state.current_output = nullptr;
    if (run_settings.compiled_file) run_settings.compiled_file->close();
    run_settings = Settings{};
  }
  std::string file(const std::string& content) { return temp_file(content); }
};

TEST_F(OptionsTest, SpellingsOfTheSameOptions) {
  for (int spelling = 0; spelling < 3; ++spelling) {
    SetUp();
    Args grouped{"-nNl", "abc"}, separate{"-n", "-N", "-l", "abc"}, slashes{"/n", "/N", "/l", "abc"};
    Args* args[] = {&grouped, &separate, &slashes};
    process(*args[spelling]);
    EXPECT_EQ(run_settings.record_numbers, 1u) << spelling;
    EXPECT_EQ(run_settings.expression_numbers, 1u) << spelling;
    EXPECT_EQ(run_settings.longest, 0u) << spelling;
    EXPECT_STREQ(args[spelling]->argv()[arg_cursor], "abc") << spelling;
  }
}

TEST_F(OptionsTest, FlagsTogglesAndSets) {
  using Field = uint32_t Settings::*;
  struct Case {
    const char* word;
    Field field;
    uint32_t once, twice;  // twice = 2 means "given twice is illegal"
  };
  const Case cases[] = {
      {"-B", &Settings::record_operation, 1, 0}, {"-C", &Settings::pending_totals, 1, 2},
      {"-F", &Settings::force_file_names, 1, 0}, {"-I", &Settings::match_index, 1, 0},
      {"-M", &Settings::match_string_only, 1, 0}, {"-N", &Settings::expression_numbers, 1, 0},
      {"-S", &Settings::recurse, 1, 0},           {"-T", &Settings::tagged_strings, 1, 0},
      {"-Z", &Settings::preview, 1, 2},           {"-a", &Settings::all_matches, 1, 0},
      {"-b", &Settings::backward, 1, 1},          {"-c", &Settings::count_only, 1, 2},
      {"-h", &Settings::no_file_names, 1, 0},     {"-i", &Settings::ignore_case, 1, 0},
      {"-k", &Settings::per_file_counts, 1, 0},   {"-l", &Settings::longest, 0, 1},
      {"-n", &Settings::record_numbers, 1, 0},    {"-o", &Settings::show_opened, 1, 0},
      {"-q", &Settings::query, 1, 2},             {"-s", &Settings::run_totals, 1, 2},
      {"-u", &Settings::scan_upper_case, 1, 0},   {"-v", &Settings::inverted, 1, 2},
  };
  for (const auto& c : cases) {
    SetUp();
    Args once{c.word, "x"};
    process(once);
    EXPECT_EQ(run_settings.*c.field, c.once) << c.word;
    EXPECT_EQ(arg_cursor, 2) << c.word;
    SetUp();
    Args twice{c.word, c.word, "x"};
    if (c.twice == 2) {
      EXPECT_EXIT(process(twice), ::testing::ExitedWithCode(status(900)),
                  std::string("^vornik: Illegal Option -- ") + c.word[1] + "\n$")
          << c.word;
      continue;
    }
    process(twice);
    EXPECT_EQ(run_settings.*c.field, c.twice) << c.word << " twice";
  }
}

// Forcing one search kind clears the other, and the compatibility rule
// lets -q follow -B (the other direction ends the run, below).
TEST_F(OptionsTest, ForcingAndTheCompatibilityRuleInTheDirectionItAllows) {
  using Field = uint32_t Settings::*;
  struct Case {
    std::vector<std::string> words;
    Field preset;  // set to 1 before the words; none: nothing set
    std::vector<std::pair<Field, uint32_t>> want;
  };
  const std::vector<Case> cases = {
      {{"-K", "x"}, &Settings::force_regex, {{&Settings::force_keyword, 1}, {&Settings::force_regex, 0}}},
      {{"-R", "x"}, &Settings::force_keyword, {{&Settings::force_regex, 1}, {&Settings::force_keyword, 0}}},
      {{"-B", "-q", "x"}, nullptr, {{&Settings::record_operation, 1}, {&Settings::query, 1}}},
  };
  for (const Case& c : cases) {
    SetUp();
    Args args(c.words);
    if (c.preset) run_settings.*c.preset = 1;
    process(args);
    for (size_t i = 0; i < c.want.size(); ++i)
      EXPECT_EQ(run_settings.*c.want[i].first, c.want[i].second) << args.text() << ", field " << i;
  }
}

// Vectors that end the run, each read from a fresh start (or, with
// `per_file`, once the per-file option string is in force): the status and
// what stands on standard error.
TEST_F(OptionsTest, VectorsThatEndTheRun) {
  struct Case {
    std::vector<std::string> words;
    bool per_file;
    int code;
    const char* error;
  };
  const std::vector<Case> cases = {
      // Both search kinds forced; the compatibility rule's refused direction.
      {{"-K", "-R", "x"}, false, 900, "Illegal Option -- R"},
      {{"-q", "-B", "x"}, false, 900, "^vornik: Illegal Option -- B\n$"},
      // A letter that is no option, a value missing at the end.
      {{"-x"}, false, 900, "^vornik: Illegal Option -- x\n$"},
      {{"-n", "-m"}, false, 900, "^vornik: Option Requires an Argument -- m\n$"},
      // A match limit that is no number.
      {{"-m", "x", "x"}, false, 1100, ""},
      {{"-m", "-5", "x"}, false, 1100, ""},
      {{"-m", " ", "x"}, false, 1100, ""},
      {{"-m", "+5", "x"}, false, 1100, ""},
      // Letters of the start option string only, given between scan files.
      {{"-B", "f"}, true, 900, "Illegal Option"},
      {{"-c", "f"}, true, 900, "Illegal Option"},
      {{"-q", "f"}, true, 900, "Illegal Option"},
      {{"-r", "f"}, true, 900, "Illegal Option"},
      {{"-f", "f"}, true, 900, "Illegal Option"},
      {{"-?", "f"}, true, 900, "Illegal Option"},
      // Help shows its page and ends with its status, whatever follows; a
      // letter that names no page is an illegal option.
      {{"-?"}, false, 700, ""},
      {{"-?n"}, false, 700, ""},
      {{"-?", "-n"}, false, 700, ""},
      {{"-?", "abc"}, false, 700, ""},
      {{"-?x"}, false, 700, "^vornik: Illegal Option -- x\n$"},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.per_file) use_per_file_options();
    Args args(c.words);
    EXPECT_EXIT(process(args), ::testing::ExitedWithCode(status(c.code)), c.error)
        << args.text() << (c.per_file ? " between files" : "");
  }
}

TEST_F(OptionsTest, NumberValues) {
  struct Case {
    std::vector<std::string> words;
    uint32_t fixed, limit;
    int32_t width;
  };
  const std::vector<Case> cases = {
      {{"-E80", "-j15", "-m5"}, 80, 5, 15},
      {{"-E(80)n", "-j(15)", "-m(5)"}, 80, 5, 15},
      {{"-E", "80", "-j", "15", "-m", "5"}, 80, 5, 15},
      {{"-E", "", "-j", "", "-m", ""}, 0, 0, 0},
      {{"-E-5", "-j-3", "-m0"}, 0, 0, 0},
      {{"-Ex", "-j x", "-m 7x"}, 0, 7, 0},
      {{"-E 12", "-j  9", "-m\t3"}, 12, 3, 9},
      {{"-E99999999999", "-j99999999999", "-m99999999999"}, 4294967295u, 4294967295u, 2147483647},
  };
  for (const auto& c : cases) {
    SetUp();
    std::vector<std::string> words(c.words);
    words.push_back("x");
    Args args(words);
    process(args);
    EXPECT_EQ(run_settings.fixed_record_length, c.fixed) << args.text();
    EXPECT_EQ(run_settings.match_limit, c.limit) << args.text();
    EXPECT_EQ(run_settings.name_width, c.width) << args.text();
    EXPECT_STREQ(args.argv()[arg_cursor], "x") << args.text();
  }
}

TEST_F(OptionsTest, MatchLimitBetweenScanFiles) {
  Args before{"-m5", "x"};
  process(before);
  EXPECT_EQ(run_settings.match_limit, 5u);
  use_per_file_options();
  Args parenthesised{"-m(7)", "f"};
  process(parenthesised);
  EXPECT_EQ(run_settings.match_limit, 7u);
  EXPECT_EQ(arg_cursor, 2);
  Args separate{"-m", "8", "f"};
  process(separate);
  EXPECT_EQ(run_settings.match_limit, 8u);
  EXPECT_EQ(arg_cursor, 3);
}

TEST_F(OptionsTest, PerFileOptionString) {
  use_per_file_options();
  Args ok{"-i", "-C", "-nU", "f"};
  process(ok);
  EXPECT_EQ(run_settings.ignore_case, 1u);
  EXPECT_EQ(run_settings.pending_totals, 1u);
  EXPECT_EQ(run_settings.record_numbers, 1u);
  EXPECT_EQ(run_settings.untranslated, 1u);
}

// In a replacement run (real or simulated) the letters that -r and -z
// exclude stay illegal between the scan files.
TEST_F(OptionsTest, ReplacementRunsKeepTheirExclusionsBetweenFiles) {
  for (bool simulate : {false, true}) {
    for (char c : std::string("CDEFIMNUabhijklmnou")) {
      SetUp();
      (simulate ? run_settings.simulate : run_settings.replace) = 1;
      use_per_file_options();
      std::string word = std::string("-") + c;
      if (std::string("DEjm").find(c) != std::string::npos) word += "1";
      Args args{word, "f"};
      if (std::string("EUabilou").find(c) != std::string::npos) {
        process(args);
        EXPECT_EQ(arg_cursor, 2) << word;
      } else {
        EXPECT_EXIT(process(args), ::testing::ExitedWithCode(status(900)),
                    std::string("Illegal Option -- ") + c)
            << word << (simulate ? " after -z" : " after -r");
      }
    }
  }
}

TEST_F(OptionsTest, TotalsRequestOncePerOptionString) {
  Args start{"-C", "x"};
  process(start);
  use_per_file_options();
  // The per-file string comes into force complete: -C once more.
  Args between{"-C", "f"};
  process(between);
  EXPECT_EQ(arg_cursor, 2);
  Args again{"-C", "f"};
  EXPECT_EXIT(process(again), ::testing::ExitedWithCode(status(900)), "Illegal Option -- C");
}

TEST_F(OptionsTest, ColourOption) {
  Args args{"-D(mf=ir,mb=blu)", "x"};
  process(args);
  EXPECT_EQ(run_settings.ansi_display, 1u);
  EXPECT_STREQ(run_settings.match_sequence, "\033[1;31;44m");
  EXPECT_STREQ(run_settings.normal_sequence, "\033[0;39;49m");

  use_per_file_options();
  Args toggle_back{"-D()", "f"};
  process(toggle_back);
  EXPECT_EQ(run_settings.ansi_display, 0u);
  EXPECT_STREQ(run_settings.match_sequence, "\033[1;31;44m") << "an empty value keeps the colours";

  Args target{"-Dq", "x"};
  EXPECT_EXIT(process(target), ::testing::ExitedWithCode(status(500)), "");
  Args letter{"-D", "mred", "x"};
  EXPECT_EXIT(process(letter), ::testing::ExitedWithCode(status(600)), "");
}

TEST_F(OptionsTest, UntranslatedSwitchesModesStreamsAndBuiltInTerminators) {
  Stream* out = Stream::std_out();
  Args on{"-U", "x"};
  process(on);
  EXPECT_EQ(run_settings.untranslated, 1u);
  EXPECT_STREQ(run_settings.read_mode, "rb");
  EXPECT_STREQ(run_settings.dependent_mode, "wb");
  EXPECT_TRUE(out->binary());
  EXPECT_EQ(run_state.terminators, crlf_terminators());

  use_per_file_options();
  // A dependent file is current: both it and standard output switch back.
  std::string name = file("");
  Stream* dependent = Stream::open(name, "wb");
  run_state.current_output = dependent;
  Args off{"-U", "f"};
  process(off);
  EXPECT_EQ(run_settings.untranslated, 0u);
  EXPECT_STREQ(run_settings.read_mode, "r");
  EXPECT_STREQ(run_settings.dependent_mode, "w");
  EXPECT_FALSE(out->binary());
  EXPECT_FALSE(dependent->binary());
  EXPECT_EQ(run_state.terminators, line_feed_terminators());
  dependent->close();
  run_state.current_output = out;

  // A terminator set from the pattern files stays.
  PatternSet user_set;
  run_state.terminators = &user_set;
  Args again{"-U", "f"};
  process(again);
  EXPECT_EQ(run_state.terminators, &user_set);
  EXPECT_TRUE(out->binary());
}

TEST_F(OptionsTest, AsciiPatternFile) {
  std::string first = file("abc\n");
  std::string second = file("def\n");
  std::string word = "-f(" + first + ")n";
  Args args{word, "-f", second, "x"};
  process(args);
  EXPECT_EQ(run_settings.ascii_pattern_file_read, 1u);
  EXPECT_EQ(run_settings.compiled_file_in_use, 0u);
  EXPECT_EQ(run_settings.record_numbers, 1u) << "the letter after the value";
  ASSERT_EQ(pattern_input.pattern_list.size(), 2u);
  EXPECT_EQ(pattern_input.pattern_list[0].text, "abc");
  EXPECT_EQ(pattern_input.pattern_list[1].text, "def");
  EXPECT_STREQ(args.argv()[arg_cursor], "x");
}

TEST_F(OptionsTest, CompiledPatternFile) {
  std::string compiled = file(std::string("\0rest", 5));
  Args args{"-f", compiled, "x"};
  process(args);
  EXPECT_EQ(run_settings.compiled_file_in_use, 1u);
  EXPECT_EQ(run_settings.ascii_pattern_file_read, 0u);
  ASSERT_NE(run_settings.compiled_file, nullptr);
  EXPECT_EQ(pattern_input.source_names, std::vector<std::string>{compiled});

  // f, p, P and Z are gone now.
  for (const char* next : {"-f", "-p", "-P", "-Z"}) {
    Args more{next, compiled, "x"};
    EXPECT_EXIT(process(more), ::testing::ExitedWithCode(status(900)), "Illegal Option") << next;
  }
}

TEST_F(OptionsTest, CompiledFileAfterAsciiFile) {
  std::string ascii = file("abc\n");
  std::string compiled = file(std::string("\0", 1));
  Args args{"-f", ascii, "-f", compiled, "x"};
  EXPECT_EXIT(process(args), ::testing::ExitedWithCode(status(800)), "");
}

// Each in a child with an empty standard input, so that reading the
// patterns ends at once; the child ends with 0 when the settings hold.
TEST_F(OptionsTest, StandardInputPatternSources) {
  struct Case {
    std::vector<std::string> words;
    bool (*holds)();  // none: the run ends before
    int code;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{"-P", "x"}, [] { return run_settings.stdin_no_prompt == 1 && run_settings.stdin_prompt == 0; }, 0, ""},
      {{"-p", "x"}, [] { return run_settings.stdin_prompt == 1; }, 0, ""},
      {{"-P", "-p", "x"}, nullptr, 900, "Illegal Option -- p"},
  };
  for (const Case& c : cases) {
    Args args(c.words);
    EXPECT_EXIT(
        {
          empty_stdin();
          process(args);
          std::exit(c.holds && c.holds() ? 0 : 1);
        },
        ::testing::ExitedWithCode(status(c.code)), c.error)
        << args.text();
  }
}

TEST_F(OptionsTest, ReplacementOptionsOpenTheLog) {
  struct Case {
    std::vector<std::string> words;
    uint32_t replace, simulate, all;
  };
  const std::vector<Case> cases = {
      {{"-r", "x"}, 1, 0, 1},
      {{"-r", "-a", "x"}, 1, 0, 0},
      {{"-z", "x"}, 0, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          enter_temp_dir();
          Args args(c.words);
          process(args);
          struct stat st;
          bool log = stat("vornik.log", &st) == 0;
          bool ok = run_settings.replace == c.replace && run_settings.simulate == c.simulate &&
                    run_settings.all_matches == c.all && log;
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  Args twice{"-r", "-z", "x"};
  EXPECT_EXIT(
      {
        enter_temp_dir();
        process(twice);
      },
      ::testing::ExitedWithCode(status(900)), "Illegal Option -- z");
}

TEST_F(OptionsTest, WriteCompiledFile) {
  Args args{"-W", "out.vx", "x"};
  process(args);
  EXPECT_EQ(run_settings.write_compiled, 1u);
  EXPECT_EQ(run_settings.compiled_output_name, "out.vx");
  Args more{"-n", "x"};
  EXPECT_EXIT(process(more), ::testing::ExitedWithCode(status(900)), "Illegal Option -- n");
}

TEST_F(OptionsTest, DoubleDashMakesTheRestArguments) {
  Args args{"-n", "--", "-N", "x"};
  process(args);
  EXPECT_EQ(run_settings.record_numbers, 1u);
  EXPECT_EQ(run_settings.expression_numbers, 0u);
  EXPECT_STREQ(args.argv()[arg_cursor], "-N");
  ++arg_cursor;
  process_options(args.argc(), args.argv());  // between files: still no options
  EXPECT_STREQ(args.argv()[arg_cursor], "x");
}

}  // namespace
}  // namespace vornik
