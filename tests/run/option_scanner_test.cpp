// The option scanner, the compatibility rule, number values and the -D colour
// parser, tested on their own: argument vectors in, letters, values, option
// strings and colour sequences out, and the scanner's lines on standard
// error read back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"
#include "platform/stream.h"
#include "run/option_scanner.h"
#include "run/options.h"
#include "run/settings.h"

namespace vornik {
namespace {

// An argument vector whose strings outlive the scan; argv[0] is "vornik".
class Args {
 public:
  Args(std::initializer_list<std::string> words) : words_{"vornik"} {
    for (const auto& w : words) words_.push_back(w);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  // Rebuilt on each call, so that a moved Args still hands out its own words.
  char** argv() {
    ptrs_.clear();
    for (auto& w : words_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
    return ptrs_.data();
  }

 private:
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};

// Catches what is written to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    Stream::std_err()->flush();
    std::fflush(stderr);
    saved_ = dup(2);
    std::FILE* f = std::tmpfile();
    file_ = f;
    dup2(fileno(f), 2);
  }
  ~StderrCapture() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    restore();
    std::string s;
    std::rewind(file_);
    int c;
    while ((c = std::fgetc(file_)) != EOF) s.push_back(static_cast<char>(c));
    return s;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    Stream::std_err()->flush();
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

struct Scanned {
  int letter;
  std::string value;  // "<none>" when the letter took no value
};

// Runs the scanner until it reports 0 or the error code, collecting letters.
std::vector<Scanned> scan_all(Args& args, const char* option_string) {
  std::vector<Scanned> out;
  for (;;) {
    int letter = next_option(args.argc(), args.argv(), option_string);
    const std::string* v = option_value();
    out.push_back({letter, v ? *v : "<none>"});
    if (letter == 0 || letter == kOptionError) return out;
  }
}

std::string letters_of(const std::vector<Scanned>& s) {
  std::string out;
  for (const auto& x : s) {
    if (x.letter == 0) out += '.';
    else if (x.letter == kOptionError) out += '!';
    else out += static_cast<char>(x.letter);
  }
  return out;
}

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_option_scanner(); }
};

TEST_F(ScannerTest, GroupedSeparateAndSlashSpellingsGiveTheSameLetters) {
  std::vector<Args> spellings = {Args{"-nNl", "abc"}, Args{"-n", "-N", "-l", "abc"},
                                 Args{"/n", "/N", "/l", "abc"}};
  for (auto& words : spellings) {
    reset_option_scanner();
    auto scanned = scan_all(words, kFullOptionString);
    EXPECT_EQ(letters_of(scanned), "nNl.");
    EXPECT_EQ(arg_cursor, words.argc() - 1) << "the cursor stays on the expression";
  }
}

TEST_F(ScannerTest, OnlyTheFirstCharacterIntroducesOptions) {
  Args args{"-n/N"};
  StderrCapture err;
  auto scanned = scan_all(args, kFullOptionString);
  EXPECT_EQ(letters_of(scanned), "n!");
  EXPECT_EQ(err.text(), "vornik: Illegal Option -- /\n");
}

// A word that begins with "/" is a path when it holds a further "/" or names
// an existing entry; the scanner then leaves it to the caller.
TEST_F(ScannerTest, AbsolutePathsAreNoOptions) {
  struct Case {
    Args args;
    std::string letters;
    int cursor_after;
  };
  std::vector<Case> cases = {
      {Args{"/n/N/l", "x"}, ".", 1},
      {Args{"/usr/include/*.h"}, ".", 1},
      {Args{"//tmp", "x"}, ".", 1},
      {Args{"/tmp", "x"}, ".", 1},   // an existing directory
      {Args{"/dev", "x"}, ".", 1},
      {Args{"/nN", "x"}, "nN.", 2},  // no such entry: options
      {Args{"/n", "/tmp", "x"}, "n.", 2},
      {Args{"/?n"}, "?n.", 2},
      {Args{"//", "/n"}, ".", 2},    // "//" still ends the options
      {Args{"/-", "/n"}, ".", 2},
      {Args{"/", "x"}, ".", 1},      // a lone "/" is the caller's too
  };
  for (auto& c : cases) {
    reset_option_scanner();
    auto scanned = scan_all(c.args, kFullOptionString);
    EXPECT_EQ(letters_of(scanned), c.letters) << c.args.argv()[1];
    EXPECT_EQ(arg_cursor, c.cursor_after) << c.args.argv()[1];
  }
  EXPECT_TRUE(is_absolute_path_word("/n/"));
  EXPECT_TRUE(is_absolute_path_word("/tmp"));
  EXPECT_FALSE(is_absolute_path_word("/nN"));
  EXPECT_FALSE(is_absolute_path_word("//"));
  EXPECT_FALSE(is_absolute_path_word("/"));
  EXPECT_FALSE(is_absolute_path_word("-n/N"));
  EXPECT_FALSE(is_absolute_path_word("tmp/x"));
}

TEST_F(ScannerTest, ValueFormsParenthesesRestOfArgumentAndNextArgument) {
  struct Case {
    Args args;
    std::string expected_letters;
    std::string expected_value;  // of the first letter
    int cursor_after;            // after the first letter
  };
  std::vector<Case> cases = {
      {Args{"-f(pat.txt)n", "x"}, "fn.", "pat.txt", 2},
      {Args{"-fpat.txt", "x"}, "f.", "pat.txt", 2},
      {Args{"-f", "pat.txt", "x"}, "f.", "pat.txt", 3},
      {Args{"-m5", "x"}, "m.", "5", 2},
      {Args{"-m(5)", "x"}, "m.", "5", 2},
      {Args{"-m", "5", "x"}, "m.", "5", 2 + 1},
      // No ")": the value runs to the end of the argument.
      {Args{"-D(mf=r", "x"}, "D.", "mf=r", 2},
      // "()" is an empty value, and what follows is scanned as options.
      {Args{"-D()n", "x"}, "Dn.", "", 2},
      // The next argument is the value even when it looks like an option.
      {Args{"-m", "-n", "x"}, "m.", "-n", 3},
      {Args{"-m", "", "x"}, "m.", "", 3},
      // A grouped letter may take the value from the next argument.
      {Args{"-nm", "7", "x"}, "nm.", "<none>", 2},
  };
  for (auto& c : cases) {
    reset_option_scanner();
    int first = next_option(c.args.argc(), c.args.argv(), kFullOptionString);
    const std::string* v = option_value();
    EXPECT_EQ(v ? *v : "<none>", c.expected_value) << c.expected_letters;
    EXPECT_EQ(arg_cursor, c.cursor_after) << c.expected_letters;
    reset_option_scanner();
    auto scanned = scan_all(c.args, kFullOptionString);
    EXPECT_EQ(letters_of(scanned), c.expected_letters);
    EXPECT_NE(first, 0);
  }
}

TEST_F(ScannerTest, GroupedValueFromNextArgument) {
  Args args{"-nm", "7", "x"};
  EXPECT_EQ(next_option(args.argc(), args.argv(), kFullOptionString), 'n');
  EXPECT_EQ(option_value(), nullptr);
  EXPECT_EQ(next_option(args.argc(), args.argv(), kFullOptionString), 'm');
  ASSERT_NE(option_value(), nullptr);
  EXPECT_EQ(*option_value(), "7");
  EXPECT_EQ(arg_cursor, 3);
}

TEST_F(ScannerTest, MissingValueAtTheEndIsAnError) {
  Args args{"-n", "-m"};
  StderrCapture err;
  auto scanned = scan_all(args, kFullOptionString);
  EXPECT_EQ(letters_of(scanned), "n!");
  EXPECT_EQ(err.text(), "vornik: Option Requires an Argument -- m\n");
}

TEST_F(ScannerTest, IllegalLettersAndColon) {
  for (const char* word : {"-x", "-:", "-nx"}) {
    reset_option_scanner();
    Args args{word};
    StderrCapture err;
    auto scanned = scan_all(args, kFullOptionString);
    EXPECT_EQ(scanned.back().letter, kOptionError) << word;
    std::string expected = std::string("vornik: Illegal Option -- ") + word[std::string(word).size() - 1] + "\n";
    EXPECT_EQ(err.text(), expected) << word;
  }
}

TEST_F(ScannerTest, DoubleDashEndsOptionsForTheRestOfTheRun) {
  for (const char* end : {"--", "//", "-/", "/-"}) {
    reset_option_scanner();
    Args args{"-n", end, "-N", "x"};
    auto scanned = scan_all(args, kFullOptionString);
    EXPECT_EQ(letters_of(scanned), "n.") << end;
    EXPECT_EQ(arg_cursor, 3) << "cursor past " << end;
    EXPECT_TRUE(options_ended());
    // A later call (the next file's options) still sees no option.
    EXPECT_EQ(next_option(args.argc(), args.argv(), kFullOptionString), 0);
    EXPECT_EQ(arg_cursor, 3);
  }
}

TEST_F(ScannerTest, LoneDashAndEmptyArguments) {
  Args args{"", "", "-n", "-", "x"};
  auto scanned = scan_all(args, kFullOptionString);
  EXPECT_EQ(letters_of(scanned), "n.");
  EXPECT_EQ(arg_cursor, 4) << "the lone '-' is the caller's next argument";
  EXPECT_FALSE(options_ended());

  reset_option_scanner();
  Args trailing{"-n", "", ""};
  EXPECT_EQ(letters_of(scan_all(trailing, kFullOptionString)), "n.");
  EXPECT_EQ(arg_cursor, 4) << "empty arguments at the end are skipped";
}

TEST_F(ScannerTest, PerFileStringRefusesStartUpOptions) {
  std::string accepted, refused;
  for (char c : std::string(kFullOptionString)) {
    if (c == ':') continue;
    std::string word = std::string("-") + c;
    if (std::string("DEWfjm").find(c) != std::string::npos) word += "1";
    reset_option_scanner();
    Args args{word};
    StderrCapture err;
    int letter = next_option(args.argc(), args.argv(), kPerFileOptionString);
    (letter == c ? accepted : refused) += c;
  }
  EXPECT_EQ(accepted, "CDEFIMNUabhijklmnou");
  EXPECT_EQ(refused, "BJKPQRSTWZcfpqrsvz?");
}

// The look-ahead for -Q reads the options before the expression as the
// scanner would, values and all, and leaves the scanner where it was.
TEST_F(ScannerTest, LookAheadFindsALetterAmongTheFirstOptionsOnly) {
  struct Case {
    std::vector<std::string> words;
    bool found;
  };
  const std::vector<Case> cases = {
      {{"-Q", "abc"}, true},
      {{"-nQ", "abc"}, true},
      {{"-n", "/Q", "abc"}, true},
      {{"-m(5)Q", "abc"}, true},
      {{"-m", "5", "-Q", "abc"}, true},
      {{"-n", "abc", "-Q"}, false},       // after the expression
      {{"-fQ", "abc"}, false},            // the value of -f
      {{"-f", "-Q", "abc"}, false},       // the value of -f, as the next word
      {{"--", "-Q"}, false},              // no options after "--"
      {{"-x", "-Q", "abc"}, false},       // an illegal option ends the look
      {{"-?", "-Q"}, false},              // so does a help request
      {{"--help", "-Q"}, false},
      {{"", "-Q", "abc"}, true},          // empty words are skipped
      {{}, false},
  };
  for (const Case& c : cases) {
    reset_option_scanner();
    std::vector<std::string> words = c.words;
    std::vector<char*> argv;
    static char name[] = "vornik";
    argv.push_back(name);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    StderrCapture err;
    EXPECT_EQ(given_before_expression(static_cast<int>(argv.size()) - 1, argv.data(), 'Q'), c.found)
        << (c.words.empty() ? std::string("(none)") : c.words[0]);
    EXPECT_EQ(arg_cursor, 1);
    EXPECT_EQ(err.text(), "") << "the look-ahead reports nothing";
  }
  // Midway through a grouped argument: the scan goes on where it stood.
  reset_option_scanner();
  Args grouped{"-nQi", "abc"};
  ASSERT_EQ(next_option(grouped.argc(), grouped.argv(), kFullOptionString), 'n');
  EXPECT_TRUE(given_before_expression(grouped.argc(), grouped.argv(), 'Q'));
  EXPECT_FALSE(given_before_expression(grouped.argc(), grouped.argv(), 'B'));
  EXPECT_EQ(next_option(grouped.argc(), grouped.argv(), kFullOptionString), 'Q');
  EXPECT_EQ(next_option(grouped.argc(), grouped.argv(), kFullOptionString), 'i');
  EXPECT_EQ(next_option(grouped.argc(), grouped.argv(), kFullOptionString), 0);
  EXPECT_EQ(arg_cursor, 2);
}

TEST_F(ScannerTest, LongWordsForHelpAndVersion) {
  Args args{"--help", "--version", "--helpme"};
  EXPECT_EQ(next_option(args.argc(), args.argv(), kFullOptionString), kLongHelp);
  EXPECT_EQ(next_option(args.argc(), args.argv(), kPerFileOptionString), kLongVersion);
  StderrCapture err;
  EXPECT_EQ(next_option(args.argc(), args.argv(), kFullOptionString), kOptionError);
  EXPECT_EQ(err.text(), "vornik: Illegal Option -- -\n");
}

TEST_F(ScannerTest, HelpTopicLettersTakeNoValue) {
  Args args{"-?m", "5"};
  EXPECT_EQ(next_option(args.argc(), args.argv(), kFullOptionString), '?');
  EXPECT_EQ(next_option(args.argc(), args.argv(), kHelpTopicLetters), 'm');
  EXPECT_EQ(option_value(), nullptr);
  EXPECT_EQ(arg_cursor, 2);
}

TEST(CompatibilityRule, RemovesLettersAndTheirColons) {
  std::string s = kFullOptionString;
  remove_conflicting("ZWrcz", s);  // -M, -n
  EXPECT_EQ(s, "BCD:E:FIJ:KMNPQRSTUabf:hij:klm:nopqsuv?");
  remove_conflicting("ZWcqrvz", s);  // -m: letters already gone are ignored
  EXPECT_EQ(s, "BCD:E:FIJ:KMNPQRSTUabf:hij:klm:nopsu?");
  remove_conflicting("m", s);
  EXPECT_EQ(s, "BCD:E:FIJ:KMNPQRSTUabf:hij:klnopsu?");
  remove_conflicting("", s);
  EXPECT_EQ(s, "BCD:E:FIJ:KMNPQRSTUabf:hij:klnopsu?");
}

TEST(CompatibilityRule, OneDirectionOnly) {
  // -q removes B, so -q then -B is illegal; -B removes only Z and W.
  std::string after_q = kFullOptionString;
  remove_conflicting(conflicts_of('q'), after_q);
  EXPECT_EQ(after_q.find('B'), std::string::npos);
  std::string after_b = kFullOptionString;
  remove_conflicting(conflicts_of('B'), after_b);
  EXPECT_NE(after_b.find('q'), std::string::npos);
  // -K removes R and itself.
  std::string after_k = kFullOptionString;
  remove_conflicting(conflicts_of('K'), after_k);
  EXPECT_EQ(after_k.find('R'), std::string::npos);
  EXPECT_EQ(after_k.find('K'), std::string::npos);
}

TEST(CompatibilityRule, OptionsGivenOnlyOncePerOptionString) {
  // Exactly the options whose list holds their own letter.
  std::string once;
  for (char c : std::string(kFullOptionString)) {
    if (c == ':') continue;
    if (std::string(conflicts_of(c)).find(c) != std::string::npos) once += c;
  }
  EXPECT_EQ(once, "CKPRWZcfpqrsvz");
}

TEST(NumberValues, LeadingDigitsAfterBlanks) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {"5", true, 5},         {"  42x", true, 42},  {"\t7", true, 7},     {"0", true, 0},
      {"007", true, 7},       {"x", false, 0},      {"", false, 0},       {"  ", false, 0},
      {"-5", false, 0},       {"+5", false, 0},     {"5 6", true, 5},
      {"99999999999999999999999", true, 4294967295u},
  };
  for (const auto& c : cases) {
    uint64_t v = 99;
    EXPECT_EQ(leading_number(c.text, UINT32_MAX, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  uint64_t v = 0;
  EXPECT_TRUE(leading_number("3000000000", INT32_MAX, &v));
  EXPECT_EQ(v, static_cast<uint64_t>(INT32_MAX));
}

TEST(ColourValue, ItemsSetDigitsOfTheirSequence) {
  struct Case {
    const char* value;
    const char* match;
    const char* normal;
    const char* end;
  };
  const Case cases[] = {
      {"mf=ir,mb=blu", "\033[1;31;44m", "\033[0;39;49m", "\033[0;39;49m"},
      {"", "\033[1;32;44m", "\033[0;39;49m", "\033[0;39;49m"},
      // Upper case and tabs are accepted; blanks and "=" are skipped.
      {"NB = BLA,\tP\tY", "\033[1;32;44m", "\033[0;39;40m", "\033[0;33;49m"},
      // The ground letter is optional and must follow directly: foreground
      // by default.
      {"mw", "\033[1;37;44m", "\033[0;39;49m", "\033[0;39;49m"},
      // The last attribute wins; "d" and "x" are black and blue.
      {"nfiuv d,pbx", "\033[1;32;44m", "\033[7;30;49m", "\033[0;39;44m"},
      {"mbm,nfc,pfgh", "\033[1;32;45m", "\033[0;36;49m", "\033[8;32;49m"},
      {"ml", "\033[5;32;44m", "\033[0;39;49m", "\033[0;39;49m"},
      // "mblu": "b" picks the background, then "l" and "u" are attributes.
      {"mblu", "\033[4;32;44m", "\033[0;39;49m", "\033[0;39;49m"},
      // The old console's white on blue is still one value away.
      {"nw,nbblu,pw,pbblu", "\033[1;32;44m", "\033[0;37;44m", "\033[0;37;44m"},
  };
  for (const auto& c : cases) {
    Settings s;
    EXPECT_EQ(parse_colours(c.value, s), 0) << c.value;
    EXPECT_STREQ(s.match_sequence, c.match) << c.value;
    EXPECT_STREQ(s.normal_sequence, c.normal) << c.value;
    EXPECT_STREQ(s.end_sequence, c.end) << c.value;
  }
}

TEST(ColourValue, FailureStatuses) {
  struct Case {
    const char* value;
    int status;
  };
  const Case cases[] = {
      {"x", 500},     {"mf=r,q", 500}, {"m,,n", 500}, {" ", 500}, {"n b=r", 600},
      {"mred", 600},  {"mb=b", 600},   {"mfbl", 600}, {"n=1", 600},
      {"pb=blx", 600},
  };
  for (const auto& c : cases) {
    Settings s;
    EXPECT_EQ(parse_colours(c.value, s), c.status) << c.value;
  }
}

}  // namespace
}  // namespace vornik
