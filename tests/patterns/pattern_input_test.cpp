// Pattern sources and their operators, the expression numbering, the
// replacement settings, the operator test and kind decision, the -q listing,
// the replacement tables and the compile callback.
#include "patterns/pattern_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/search_types.h"
#include "patterns/expansion.h"
#include "platform/stream.h"
#include "run/help.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "test_support.h"

namespace vornik {

// Until the help pages are linked into these tests, a page shows as one
// marker line, which keeps its place among the messages visible.
__attribute__((weak)) void show_page_and_end(int topic, bool, int status) {
  // A topic of zero would put a null byte into the output, so it shows as the character 0, as in
  // "[page 0]".
  Stream::std_out()->printf("[page %c]\n", topic ? topic : '0');
  // With status 0 the page returns to its caller, so a test can see reading go on after a message.
  // Any other status ends the run here, and nothing after the call is reached.
  if (status != 0) end_run(status);
}

namespace {

using test::run_in_child;
using test::TempDir;

// The patterns, the named expressions and the settings are process-wide, so each test resets them
// before and after itself. Within a test, repeated reads add to the same lists unless the test
// resets them in between.
class PatternInputTest : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_pattern_state(); }
  void TearDown() override { test::reset_pattern_state(); }

  // Reads a pattern file written with `content`.
  void read_file(const std::string& content) {
    // The counter gives each call a new name, p1.pat, p2.pat and so on. Tests that compare
    // source_names rely on the first file being p1.pat.
    std::string name = dir_.write("p" + std::to_string(++files_) + ".pat", content);
    read_pattern_source(&name, false, false);
  }
  static std::vector<std::string> texts() {
    std::vector<std::string> r;
    for (const PatternRecord& p : pattern_input.pattern_list) r.push_back(p.text);
    return r;
  }
  static std::vector<uint32_t> numbers() {
    std::vector<uint32_t> r;
    for (const PatternRecord& p : pattern_input.pattern_list) r.push_back(p.expression_number);
    return r;
  }

  TempDir dir_;
  int files_ = 0;
};

using Strings = std::vector<std::string>;
using Numbers = std::vector<uint32_t>;

// The last line has no newline and still counts. The carriage return is trimmed like other
// trailing white space, while the space inside "beta gamma" stays.
TEST_F(PatternInputTest, LinesAreTrimmedAndBlankLinesSkippedInFiles) {
  read_file("  alpha\t \n\n   \n\t beta gamma  \r\ndelta");
  EXPECT_EQ(texts(), (Strings{"alpha", "beta gamma", "delta"}));
  EXPECT_EQ(pattern_input.pattern_count, 3u);
  EXPECT_EQ(numbers(), (Numbers{1, 2, 3}));
  ASSERT_EQ(pattern_input.source_names.size(), 1u);
  EXPECT_EQ(pattern_input.source_names[0], dir_.path() + "/p1.pat");
}

TEST_F(PatternInputTest, OperatorLinesAndComments) {
  std::string inc = dir_.write("inc.pat", "included\n");
  // An operator letter counts when white space or the end of the line follows it: "#include" and
  // "#n5" are comments, or the first would try to open a file. Letters work in either case, and
  // the operator may be indented, as "#e" is here. A bare "#o" still adds an empty comment to the
  // list.
  read_file(
      "#include not an include\n"
      "#\n"
      "#x something\n"
      "#n5 also a comment\n"
      "#I " + inc + "\n"
      "#O Shown\n"
      "#o\n"
      "\t#e  word  w(o)rd  \n"
      "#E\n"
      "plain\n");
  EXPECT_EQ(texts(), (Strings{"included", "plain"}));
  EXPECT_EQ(pattern_input.comment_list, (Strings{"Shown", ""}));
  EXPECT_EQ(pattern_input.comment_count, 2u);
  // The second argument asks for the definition made by an operator line, not a predefined one.
  // The white space around the value is gone, and its parentheses are stored as written.
  ASSERT_NE(lookup_named_expression("word", true), nullptr);
  EXPECT_EQ(*lookup_named_expression("word", true), "w(o)rd");
}

TEST_F(PatternInputTest, CommentsArePrintedAtOnce) {
  std::string name = dir_.write("c.pat", "#o first line\nx\n#o  second\n");
  // The child process lets the test catch what goes to standard output. The pattern "x" between
  // the two comments prints nothing.
  test::ChildResult r = run_in_child([&] { read_pattern_source(&name, false, false); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, std::string("first line\nsecond\n"));
}

TEST_F(PatternInputTest, OnlyCommentsAndBlankLinesAddNoPattern) {
  read_file("#comment\n\n   \n#\n");
  EXPECT_TRUE(pattern_input.pattern_list.empty());
  EXPECT_EQ(pattern_input.pattern_count, 0u);
}

TEST_F(PatternInputTest, ExpressionNumbering) {
  // The pair sets the number of the next pattern and the step after it: "b" gets 10 and "c" gets
  // 10 + 5 = 15.
  read_file("a\n#n 10 5\nb\nc\n");
  EXPECT_EQ(numbers(), (Numbers{1, 10, 15}));
  test::reset_pattern_state();
  // A first number alone keeps the increment in force.
  read_file("#n 1 5\na\n#n 10\nb\nc\n#n x 7\nd\n#n 100\t 2 \ne\nf\n");
  // "#n 10" keeps the step 5, so "b" and "c" get 10 and 15. "#n x 7" has no leading number and
  // changes nothing, its 7 included, so "d" gets 20. "#n 100 2" then gives 100 and 102.
  EXPECT_EQ(numbers(), (Numbers{1, 10, 15, 20, 100, 102}));
  // Numbering carries over to the next source.
  read_file("g\n");
  EXPECT_EQ(numbers().back(), 104u);
}

TEST_F(PatternInputTest, ZeroNumberIsReportedAndReadingContinues) {
  // The message does not cancel the setting: "a" really gets 0, and the step 3 is in force, so "b"
  // gets 3.
  std::string name = dir_.write("z.pat", "#n 0 3\na\nb\n");
  test::ChildResult r = run_in_child([&] {
    read_pattern_source(&name, false, false);
    for (const PatternRecord& p : pattern_input.pattern_list)
      Stream::std_out()->printf("%s=%u\n", p.text.c_str(), p.expression_number);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, std::string("Expression Number Must Be Non-Zero.\n[page @]\na=0\nb=3\n"));
}

TEST_F(PatternInputTest, ZeroIncrementIsReportedAndReadingContinues) {
  // The step 0 stays in force after its message, so "a" and "b" both get 4. "#n 9 x" brings no new
  // step, and the old zero is reported a second time, while the 9 is taken for "c".
  std::string name = dir_.write("z.pat", "#n 4 0\na\nb\n#n 9 x\nc\n");
  test::ChildResult r = run_in_child([&] {
    read_pattern_source(&name, false, false);
    for (const PatternRecord& p : pattern_input.pattern_list)
      Stream::std_out()->printf("%s=%u\n", p.text.c_str(), p.expression_number);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, std::string("Expression Increment Must Be Non-Zero.\n[page @]\n"
                           "Expression Increment Must Be Non-Zero.\n[page @]\na=4\nb=4\nc=9\n"));
}

TEST_F(PatternInputTest, ZeroNumberAndIncrementEndTheRun) {
  std::string name = dir_.write("zz.pat", "a\n#n 0 0\nnever\n");
  test::ChildResult r = run_in_child([&] {
    read_pattern_source(&name, false, false);
    Stream::std_out()->printf("returned\n");
  });
  // An exit status keeps the low eight bits, so 1100 arrives as 76. The missing "returned" shows
  // that the run ended inside the read.
  EXPECT_EQ(r.status, 1100 & 0xFF);
  EXPECT_EQ(r.output, std::string("Expression Number Must Be Non-Zero.\n[page @]\n"
                           "Expression Increment Must Be Non-Zero.\n[page @]\n[page #]\n[page 0]\n"));
}

TEST_F(PatternInputTest, ReplacementForms) {
  // A replacement line belongs to the pattern read last, so the one before "p1" has no owner and
  // is dropped. "#d" with a text adds a default and makes it current, and a bare "#d" sets the
  // current default to 0. For "p3" the current default is thus 0, and "#2" picks the second one by
  // number.
  read_file(
      "#r before any pattern\n"
      "#d first\n"
      "#d second\n"
      "p1\n#r #dr\n"
      "p2\n#r #nr\n"
      "#d\n"
      "p3\n#r #2\n"
      "p4\n#d third\n#r #7\n"
      "p5\n#r #DR\n"
      "p6\n#r one\n#r two\n"
      "p7\n#r #0\n"
      "p8\n#r\n#r #NR\n"
      "p9\n#r #3x\n"
      "p10\n");
  const auto& l = pattern_input.pattern_list;
  ASSERT_EQ(l.size(), 10u);
  struct Want {
    uint32_t action, default_number;
    bool has_replacement;
    const char* replacement;
  };
  // Action 1 stands for "#dr" and 2 for "#nr", in lower case: "#DR" and "#NR" are plain
  // replacement texts, as is "#3x", which is not wholly a number. "p6" keeps the first of its two
  // replacements. The bare "#r" after "p8" does not use up its place, so the "#NR" that follows is
  // still taken.
  const Want want[] = {
      {1, 2, false, ""},     {2, 2, false, ""},    {0, 2, false, ""},
      {0, 3, false, ""},  // "#7" beyond the three defaults: the current default
      {0, 3, true, "#DR"},  {0, 3, true, "one"},  {0, 0, false, ""},
      {0, 3, true, "#NR"},  {0, 3, true, "#3x"},  {0, 3, false, ""},
  };
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_EQ(l[i].record_action, want[i].action) << l[i].text;
    EXPECT_EQ(l[i].default_number, want[i].default_number) << l[i].text;
    EXPECT_EQ(l[i].has_replacement, want[i].has_replacement) << l[i].text;
    EXPECT_EQ(l[i].replacement, want[i].replacement) << l[i].text;
  }
  // One setting each for "p1" to "p9". The line before any pattern, the second one for "p6" and
  // the bare one for "p8" are not counted.
  EXPECT_EQ(pattern_input.replacement_count, 9u);
  EXPECT_EQ(pattern_input.default_count, 3u);
  EXPECT_EQ(pattern_input.default_list, (Strings{"first", "second", "third"}));
}

TEST_F(PatternInputTest, PendingPatternIsPerSource) {
  // The include's first line must not reach back to "outer" in the including file, and after the
  // include "inner" must not take the line meant for "outer".
  std::string inc = dir_.write("inc.pat", "#r ignored in the include\ninner\n");
  read_file("outer\n#i " + inc + "\n#r for outer\n");
  const auto& l = pattern_input.pattern_list;
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].text, "outer");
  EXPECT_EQ(l[0].replacement, "for outer");
  EXPECT_FALSE(l[1].has_replacement);
  EXPECT_EQ(pattern_input.replacement_count, 1u);
}

TEST_F(PatternInputTest, IncludesKeepPatternOrder) {
  std::string deep = dir_.write("deep.pat", "c\n");
  std::string inc = dir_.write("inc.pat", "b\n#i " + deep + "\nd\n");
  // An include is read in full at the place where it stands, so its patterns take their numbers
  // there and the outer file goes on after them. Source names are listed in the order of opening.
  read_file("a\n#I " + inc + "\ne\n");
  EXPECT_EQ(texts(), (Strings{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(numbers(), (Numbers{1, 2, 3, 4, 5}));
  EXPECT_EQ(pattern_input.source_names, (Strings{dir_.path() + "/p1.pat", inc, deep}));
}

TEST_F(PatternInputTest, UnopenableSourcesEndTheRun) {
  std::string missing = dir_.path() + "/Missing.pat";
  // The second content is an include without a name, which fails in the same way and shows an
  // empty name in the message.
  for (const std::string& content : {"a\n#i " + missing + "\n", std::string("a\n#i\n")}) {
    std::string name = dir_.write("m.pat", content);
    test::ChildResult r = run_in_child([&] {
      read_pattern_source(&name, false, false);
      Stream::std_out()->printf("returned\n");
    });
    EXPECT_EQ(r.status, 3);
    std::string shown = content.find("Missing") != std::string::npos ? missing : "";
    EXPECT_EQ(r.output, std::string("\nCan't Open " + shown + "\n"));
  }
  test::ChildResult r = run_in_child([&] { read_pattern_source(&missing, false, false); });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, std::string("\nCan't Open " + missing + "\n"));
}

// The name keeps its letter case. On a file system that tells cases apart, LOWER.pat does not
// exist although lower.pat does, and the message shows the name as it was written.
TEST_F(PatternInputTest, IncludeNameIsOpenedAsWritten) {
  dir_.write("lower.pat", "x\n");
  std::string upper = dir_.path() + "/LOWER.pat";
  std::string name = dir_.write("m.pat", "#i " + upper + "\n");
  test::ChildResult r = run_in_child([&] { read_pattern_source(&name, false, false); });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, std::string("\nCan't Open " + upper + "\n"));
}

// Too deep a nesting ends like a file that cannot be opened, with the same message and status 3,
// printed once and not once for each level.
TEST_F(PatternInputTest, SelfIncludeEndsInsteadOfRecursingForever) {
  std::string self = dir_.path() + "/self.pat";
  dir_.write("self.pat", "a\n#i " + self + "\n");
  test::ChildResult r = run_in_child([&] { read_pattern_source(&self, false, false); });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, std::string("\nCan't Open " + self + "\n"));
}

TEST_F(PatternInputTest, DeepButFiniteIncludeChainsAreRead) {
  const int depth = 20;
  std::string next;
  // The chain is built from its end, because each file needs the path of the next one. After the
  // loop `next` names chain1.pat, whose "n1" must come first. The twenty nested sources here must
  // stay within the limit that stops a self-include.
  for (int i = depth; i >= 1; --i) {
    std::string content = "n" + std::to_string(i) + "\n";
    if (!next.empty()) content += "#i " + next + "\n";
    next = dir_.write("chain" + std::to_string(i) + ".pat", content);
  }
  read_pattern_source(&next, false, false);
  Strings want;
  for (int i = 1; i <= depth; ++i) want.push_back("n" + std::to_string(i));
  EXPECT_EQ(texts(), want);
  EXPECT_EQ(pattern_input.source_names.size(), static_cast<size_t>(depth));
}

TEST_F(PatternInputTest, ARunEndedByTheHookLeavesNoSourceCountedOpen) {
  // A harness that unwinds the end of a run (the fuzz targets) reads again
  // in the same process: the sources the ended run had open must not count.
  std::string self = dir_.path() + "/self.pat";
  dir_.write("self.pat", "a\n#i " + self + "\n");
  std::string inner = dir_.write("inner.pat", "c\n");
  std::string outer = dir_.write("outer.pat", "b\n#i " + inner + "\n");
  test::ChildResult r = run_in_child([&] {
    // Throwing from the hook keeps the process alive and unwinds out of the nested reads, where
    // the normal end of a run would exit the child.
    end_run_hook = [](int status) { throw status; };
    try {
      read_pattern_source(&self, false, false);
    } catch (int status) {
      Stream::std_out()->printf("<ended %d>", status);
    }
    end_run_hook = nullptr;
    // This drops the patterns collected before the throw, so the 2 printed below counts just "b"
    // and "c".
    pattern_input = PatternInput();
    read_pattern_source(&outer, false, false);
    Stream::std_out()->printf("<%u>", pattern_input.pattern_count);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, std::string("\nCan't Open " + self + "\n") + "<ended 3><2>");
}

TEST_F(PatternInputTest, StandardInputIncludingItselfEnds) {
  // There is no blank line in this input, so each "#i -" nests one level deeper on the same
  // stream. A hundred of them are enough to reach the limit before the input runs out. The message
  // names the source "-", as written, and not "StdInp".
  std::string input;
  for (int i = 0; i < 100; ++i) input += "p\n#i -\n";
  test::ChildResult r = run_in_child([&] { read_pattern_source(nullptr, false, true); }, input);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, std::string("\nCan't Open -\n"));
}

TEST_F(PatternInputTest, StandardInputEndsAtTheFirstBlankLine) {
  auto show = [] {
    for (const std::string& s : pattern_input.source_names) Stream::std_out()->printf("<%s>", s.c_str());
    for (const PatternRecord& p : pattern_input.pattern_list) Stream::std_out()->printf("[%s]", p.text.c_str());
  };
  // The second argument asks for the prompt. A line of white space counts as blank, so "three" is
  // never read, although in a pattern file such a line would be skipped.
  test::ChildResult prompted = run_in_child(
      [&] {
        read_pattern_source(nullptr, true, false);
        show();
      },
      "one\n  two\n \t \nthree\n");
  EXPECT_EQ(prompted.status, 0);
  EXPECT_EQ(prompted.output,
            std::string("Input Search Expressions: (<Ctrl-Z> Or Blank Line To Terminate)\n") + "<StdInp>[one][two]");
  // Without the prompt, and with no blank line, the end of the input ends the source. The
  // unfinished last line still counts.
  test::ChildResult quiet = run_in_child(
      [&] {
        read_pattern_source(nullptr, false, true);
        show();
      },
      "one\ntwo");
  EXPECT_EQ(quiet.output, "<StdInp>[one][two]");
  std::string dash = "-";
  // A file name of "-" also means standard input: the blank line ends it and the source is listed
  // as "StdInp".
  test::ChildResult named = run_in_child(
      [&] {
        read_pattern_source(&dash, false, false);
        show();
      },
      "x\n\ny\n");
  EXPECT_EQ(named.output, "<StdInp>[x]");
}

TEST_F(PatternInputTest, IncludeOfKeyboardReadsStandardInput) {
  // These names stand for standard input in an include, whatever their letter case. The blank line
  // ends the included source alone, so "z" from the file still follows "c".
  for (const char* alias : {"Keyboard", "STDINP", "console", "Standard Input", "-"}) {
    std::string name = dir_.write("k.pat", std::string("a\n#i ") + alias + "\nz\n");
    test::ChildResult r = run_in_child(
        [&] {
          read_pattern_source(&name, false, false);
          for (const PatternRecord& p : pattern_input.pattern_list)
            Stream::std_out()->printf("[%s]", p.text.c_str());
          Stream::std_out()->printf("%s", pattern_input.source_names.back().c_str());
        },
        "b\nc\n\nnot read\n");
    EXPECT_EQ(r.status, 0) << alias;
    EXPECT_EQ(r.output, "[a][b][c][z]StdInp") << alias;
  }
}

TEST_F(PatternInputTest, LongLinesArriveInPieces) {
  read_file(std::string(5000, 'x') + "\nshort\n");
  Strings t = texts();
  ASSERT_EQ(t.size(), 3u);
  // A piece holds at most one character less than the work text: 5000 characters arrive as 4095
  // and 905, each a pattern of its own. The next line starts afresh.
  EXPECT_EQ(t[0], std::string(kWorkTextSize - 1, 'x'));
  EXPECT_EQ(t[1], std::string(5000 - (kWorkTextSize - 1), 'x'));
  EXPECT_EQ(t[2], "short");
}

TEST_F(PatternInputTest, TheEndOfACutLineIsNoBlankLine) {
  // A line of exactly this length fills the piece and leaves its line end for the next read. That
  // remainder, empty or just spaces as in the second line below, must not pass for the blank line
  // that ends standard input. The real blank line after "y" does end it.
  std::string full(kWorkTextSize - 1, 'x');
  test::ChildResult r = run_in_child(
      [&] {
        read_pattern_source(nullptr, false, true);
        for (const PatternRecord& p : pattern_input.pattern_list)
          Stream::std_out()->printf("[%zu]", p.text.size());
      },
      full + "\n" + full + "   \n" + "y\n\nnot read\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "[4095][4095][1]");
}

TEST_F(PatternInputTest, DefaultsMaskAndTerminators) {
  // The current default is noted as each pattern is read: 0 for "a", 1 for "b", and 0 again for
  // "c" after the bare "#d".
  read_file("#f out_{_filename_}.new\na\n#d  dflt\nb\n#t \\n\\n\n#t [;]\n#d\nc\n");
  EXPECT_EQ(run_state.replacement_mask, "out_{_filename_}.new");
  EXPECT_EQ(pattern_input.current_default, 0u);
  const auto& l = pattern_input.pattern_list;
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].default_number, 0u);
  EXPECT_EQ(l[1].default_number, 1u);
  EXPECT_EQ(l[2].default_number, 0u);
  // Terminators have a list and a numbering of their own from 1, so they use up no pattern numbers
  // and do not count in pattern_count. Their escapes are still as written at this stage.
  ASSERT_EQ(pattern_input.terminator_list.size(), 2u);
  EXPECT_EQ(pattern_input.terminator_count, 2u);
  EXPECT_EQ(pattern_input.terminator_list[0].text, "\\n\\n");
  EXPECT_EQ(pattern_input.terminator_list[0].expression_number, 1u);
  EXPECT_EQ(pattern_input.terminator_list[1].text, "[;]");
  EXPECT_EQ(pattern_input.terminator_list[1].expression_number, 2u);
  EXPECT_EQ(pattern_input.pattern_count, 3u);
  // A bare "#f" brings back the default mask instead of leaving an empty one.
  read_file("#f\n");
  EXPECT_EQ(run_state.replacement_mask, "{_filename_}.rpl");
}

TEST_F(PatternInputTest, CommandLinePattern) {
  add_command_line_pattern("a+b");
  ASSERT_EQ(pattern_input.pattern_list.size(), 1u);
  EXPECT_EQ(pattern_input.pattern_list[0].text, "a+b");
  EXPECT_EQ(pattern_input.pattern_list[0].expression_number, 1u);
  EXPECT_EQ(pattern_input.pattern_count, 1u);
  // A pattern from the command line is numbered like the others but adds no source name.
  EXPECT_TRUE(pattern_input.source_names.empty());
}

TEST_F(PatternInputTest, InternalFormTestReadsOneByte) {
  // The explicit length is needed because the content begins with a zero byte, at which a plain C
  // string would end.
  std::string compiled = dir_.write("c.vx", std::string("\0\7rest", 6));
  Stream* s = is_internal_form_file(compiled);
  // On success the stream comes back open and the caller closes it. A null result covers another
  // first byte, an empty file and a missing one.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get(), 7);  // positioned after the kind byte
  s->close();
  EXPECT_EQ(is_internal_form_file(dir_.write("a.pat", "\1abc")), nullptr);
  EXPECT_EQ(is_internal_form_file(dir_.write("e.pat", "")), nullptr);
  EXPECT_EQ(is_internal_form_file(dir_.path() + "/none.pat"), nullptr);
  // Testing a missing file must not count as an open failure of the run.
  EXPECT_EQ(run_state.open_failure, 0u);
}

TEST(RegexOperator, UnescapedOperatorCharacters) {
  struct Row {
    const char* text;
    bool regex;
  };
  const Row rows[] = {
      {".", true},     {"a.b", true},   {"\\.", false},     {"a\\.b", false},
      {"a(b)", false}, {"ab", false},   {"\\\\.", false},   {"x\\\\.", true},
      {"x\\\\\\.", false}, {"x\\\\\\\\*", true}, {"^a", true}, {"a$", true},
      {"a*", true},    {"a+", true},    {"a?", true},       {"a|b", true},
      {"a@b", true},   {"[ab]", true},  {"a]b", false},     {"a{1,2}", false},
      {"", false},     {"\\$\\^\\.\\*\\+\\?\\|\\@\\[", false},
  };
  // An odd number of backslashes hides the operator. An even number leaves it active, except at
  // the start of the text: "x\\." has an operator and "\\." has none.
  for (const Row& r : rows) EXPECT_EQ(has_regex_operator(r.text), r.regex) << r.text;
}

TEST_F(PatternInputTest, KindDecisionFromExpandedTexts) {
  struct Row {
    Strings texts;
    bool regex;
  };
  const Row rows[] = {
      {{"."}, false},         // a single character is never tested
      {{"\\."}, false},       // nor a two-character escape
      {{"a.b"}, true},
      {{"a(b)"}, false},      // parentheses are no operators here
      {{"ab", "x.y"}, true},
      {{"ab", "cd"}, false},
      {{"{_d}"}, true},       // the expansion brings the class
      {{"x{2,3}"}, true},     // ... and the repeat its "?"
      {{"\\\\."}, false},
      {{".a"}, true},
      {{"$"}, false},
  };
  // One text with an operator is enough to make the whole list regular expressions. The test looks
  // at the expanded text: "x{2,3}" has no operator as written but becomes "xxx?".
  for (const Row& r : rows) {
    std::vector<PatternRecord> list;
    for (const std::string& t : r.texts) {
      PatternRecord p;
      p.text = t;
      list.push_back(p);
    }
    EXPECT_EQ(expand_pattern_list(list), r.regex) << r.texts[0];
  }
  // The third argument cancels the first but not the second: true, false, true gives keywords,
  // while false, true, true still gives regular expressions.
  EXPECT_EQ(decide_kind(false, false, false), kKindKeyword);
  EXPECT_EQ(decide_kind(true, false, false), kKindRegex);
  EXPECT_EQ(decide_kind(false, true, false), kKindRegex);
  EXPECT_EQ(decide_kind(true, false, true), kKindKeyword);
  EXPECT_EQ(decide_kind(false, true, true), kKindRegex);
}

TEST_F(PatternInputTest, ExpansionStoresMarkerAndExpandsReplacements) {
  std::vector<PatternRecord> list(4);
  list[0].text = "x{_d}";
  list[1].text = "{}";  // short texts are not expanded
  list[2].text = "";
  list[3].text = "ab";
  list[3].has_replacement = true;
  list[3].replacement = "[{_o}]{2,2}";
  list[0].has_replacement = true;
  list[0].replacement = "{_";
  expand_pattern_list(list);
  // Each stored pattern text gets a byte of value 1 in front, even an empty one. Replacement texts
  // get none.
  EXPECT_EQ(list[0].text, "\x01x[0-9]");
  EXPECT_EQ(list[1].text, "\x01{}");
  EXPECT_EQ(list[2].text, "\x01");
  // The literal is split because a hexadecimal escape takes in all the hexadecimal digits after
  // it, and "a" and "b" are such digits.
  EXPECT_EQ(list[3].text, "\x01" "ab");
  // Repeats come before names: the class "[{_o}]" is doubled first, then each copy has its name
  // expanded.
  EXPECT_EQ(list[3].replacement, "[[0-7]][[0-7]]");
  EXPECT_EQ(list[0].replacement, "{_");
}

TEST_F(PatternInputTest, QueryListsEveryExpandedText) {
  std::string name = dir_.write("q.pat", "ab{2,3}\n#n 10 5\n{_d}\n#e empty\n{empty}\n\\{_d}\n");
  test::ChildResult r = run_in_child([&] {
    run_settings.query = 1;
    read_pattern_source(&name, false, false);
    bool regex = expand_pattern_list(pattern_input.pattern_list);
    Stream::std_out()->printf("%d\n", regex ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0);
  // "{empty}" expands to nothing and gets no line, but it has used number 15, so the next pattern
  // is listed as 20. The escaped brace keeps the last text unexpanded.
  EXPECT_EQ(r.output, std::string("    1: abbb?\n   10: [0-9]\n   20: \\{_d}\n1\n"));
}

TEST_F(PatternInputTest, SelfReferringDefinitionsFromAFileEnd) {
  std::string name = dir_.write("self.pat", "#e x a{x}\n#e y {z}\n#e z {y}\n{x}\n<{y}>\nok\n");
  test::ChildResult r = run_in_child([&] {
    run_settings.query = 1;
    read_pattern_source(&name, false, false);
    expand_pattern_list(pattern_input.pattern_list);
  });
  EXPECT_EQ(r.status, 0);
  // The cycle between "y" and "z" may be stopped at either name, so both endings are accepted. The
  // reading must still reach "ok" afterwards.
  std::string cycle_end = r.output.find("    2: <{y}>") != std::string::npos ? "<{y}>" : "<{z}>";
  EXPECT_EQ(r.output, std::string("    1: " + std::string(kWorkTextSize - 4, 'a') + "{x}\n    2: " + cycle_end +
                           "\n    3: ok\n"));
}

TEST_F(PatternInputTest, ReplacementTablesAndDefaultStrings) {
  read_file("#d {_d}x\n#d ab\na\n#r z{2,3}\nb\n#r #nr\n#d\nc\n");
  // The list is expanded before the tables are built, so that they take the expanded replacement
  // "zzz?" and not "z{2,3}".
  expand_pattern_list(pattern_input.pattern_list);
  build_replacement_tables();
  ASSERT_TRUE(pattern_input.has_replacement_table);
  const auto& t = pattern_input.replacement_table;
  ASSERT_EQ(t.size(), 3u);
  EXPECT_TRUE(t[0].has_replacement);
  EXPECT_EQ(t[0].replacement, "zzz?");
  EXPECT_EQ(t[0].default_number, 2u);
  EXPECT_EQ(t[0].expression_number, 1u);
  EXPECT_EQ(t[1].record_action, 2u);
  EXPECT_EQ(t[1].expression_number, 2u);
  EXPECT_FALSE(t[2].has_replacement);
  EXPECT_EQ(t[2].default_number, 0u);
  // The defaults are expanded too, and they keep their order because records refer to them by
  // number from 1. The input list is emptied once the strings are made.
  EXPECT_EQ(pattern_input.default_strings, (Strings{"[0-9]x", "ab"}));
  EXPECT_TRUE(pattern_input.default_list.empty());
}

TEST_F(PatternInputTest, NoReplacementTableWithoutSettings) {
  // A bare "#d" selects no default and adds no string, so it does not call for a table.
  read_file("a\nb\n#d\n");
  expand_pattern_list(pattern_input.pattern_list);
  build_replacement_tables();
  EXPECT_FALSE(pattern_input.has_replacement_table);
  EXPECT_TRUE(pattern_input.replacement_table.empty());
  EXPECT_TRUE(pattern_input.default_strings.empty());
  // A default string alone is enough for a table.
  test::reset_pattern_state();
  read_file("#d x\na\n");
  expand_pattern_list(pattern_input.pattern_list);
  build_replacement_tables();
  EXPECT_TRUE(pattern_input.has_replacement_table);
  ASSERT_EQ(pattern_input.replacement_table.size(), 1u);
  EXPECT_EQ(pattern_input.replacement_table[0].default_number, 1u);
}

TEST_F(PatternInputTest, MaskKeepsFileNamesForEachScanFile) {
  read_file("#f {_d}_{_filename_}.{nothing}\n");
  expand_replacement_mask();
  // A mask keeps its file-name references, whose values differ from one scanned file to the next.
  // "{_d}" is the same for all and is expanded here, and the undefined name stays as written.
  EXPECT_EQ(run_state.replacement_mask, "[0-9]_{_filename_}.{nothing}");
}

TEST_F(PatternInputTest, ListSourceHandsOutEachTextOnceAndReleasesTheList) {
  std::vector<PatternRecord> list(3);
  const char* raw[] = {"abc", "{_d}", "long text"};
  for (int i = 0; i < 3; ++i) {
    list[i].text = raw[i];
    list[i].expression_number = 10u + static_cast<uint32_t>(i);
  }
  expand_pattern_list(list);
  // The source works on the caller's list itself, as the emptied records below show, so the list
  // must outlive it.
  PatternListSource source(list);
  // Six bytes hold five characters and the closing zero, the marker byte included. "abc" fits with
  // its marker, while "[0-9]" loses its last bracket and "long text" keeps just "long".
  uint8_t buf[6];
  uint32_t number = 0;
  const uint8_t* t = source.next_pattern_text(buf, sizeof buf, &number);
  ASSERT_EQ(t, buf);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t)), "\x01" "abc");
  EXPECT_EQ(number, 10u);
  EXPECT_TRUE(list[0].text.empty());
  t = source.next_pattern_text(buf, sizeof buf, &number);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t)), "\x01[0-9");  // cut to fit
  EXPECT_EQ(number, 11u);
  t = source.next_pattern_text(buf, sizeof buf, &number);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t)), "\x01long");
  EXPECT_EQ(number, 12u);
  // Handing out the last text releases the whole list, and calls after that return null.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(source.next_pattern_text(buf, sizeof buf, &number), nullptr);
}

}  // namespace
}  // namespace vornik
