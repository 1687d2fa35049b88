// Named expressions and the repeat operator: the expansion of pattern texts,
// the named-expression table and its file-mask chain, and the guards that
// end every expansion inside the work text.
#include "patterns/expansion.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace vornik {
namespace {

class ExpansionTest : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_pattern_state(); }
  void TearDown() override { test::reset_pattern_state(); }

  static std::string expanded(std::string text) {
    expand_pattern_text(text);
    return text;
  }
  static std::string repeats_only(std::string text) {
    expand_repeats(text);
    return text;
  }
};

struct Case {
  const char* input;
  const char* expected;
};

TEST_F(ExpansionTest, PatternTextsExpandRepeatsThenNames) {
  define_named_expression("ne", nullptr);  // defined, empty
  const std::string nine = "[0-9]";
  const Case cases[] = {
      // An escaped brace hides the name; an escaped backslash does not,
      // unless the even run of backslashes begins the text.
      {"\\{_d}", "\\{_d}"},
      {"x\\\\{_d}", "x\\\\[0-9]"},
      {"\\\\{_d}", "\\\\{_d}"},
      {"x\\\\\\{_d}", "x\\\\\\{_d}"},
      {"{_g}", "[-+]?([0-9]+\\.[0-9]*|[0-9]*\\.[0-9]+)([DdEe][-+]?[0-9]([0-9])?([0-9])?)?"},
      {"{_q}", "(^|[!\\\\](\\\\\\\\)*)[\"'`]"},
      // Single characters and escapes.
      {"ab{2,3}", "abbb?"},
      {"\\t{1,2}", "\\t\\t?"},
      {"\\x41{2,2}", "\\x41\\x41"},
      {"\\X41{1,2}", "\\X41\\X41?"},
      {"\\.{2,3}", "\\...?"},
      {"\\a{2,3}", "\\a\\a\\a?"},
      {"\\B{1,2}", "\\B\\B?"},
      {"\\101{2,2}", "\\101\\101"},
      {"\\N{2,3}", "\\NNN?"},
      {"\\d{2,3}", "\\ddd?"},          // "\d" decodes to "d": only the letter
      {"\\x78{2,2}", "\\x788"},         // "\x78" decodes to "x": only the digit
      {"\\\\41{2,2}", "\\\\411"},       // the backslash is escaped
      {"x\\\\{2,2}", "x\\\\\\\\"},
      {"\\\"{1,2}", "\\\"\\\"?"},
      {"\\n{2,2}", "\\n\\n"},
      // Groups, classes, named references and quoted strings.
      {"(a)(b){2,3}", "(a)(b)(b)(b)?"},
      {"((a)b){2,2}", "((a)b)((a)b)"},
      // A group or class inside a group that is still open is found by its
      // own opener, not by the outermost one.
      {"((ab){2,2})", "((ab)(ab))"},
      {"^((a|b(c)){2,3}d)", "^((a|b(c))(a|b(c))(a|b(c))?d)"},
      {"(x[ab]{2,2})", "(x[ab][ab])"},
      {"(a\\((b){1,2}", "(a\\((b)(b)?"},
      {"(a(b)c{2,2}", "(a(b)cc"},
      {"(e1|e2){2,6}", "(e1|e2)(e1|e2)(e1|e2)?(e1|e2)?(e1|e2)?(e1|e2)?"},
      {"[a-z]{2,6}", "[a-z][a-z][a-z]?[a-z]?[a-z]?[a-z]?"},
      {"[\\]]{1,2}", "[\\]][\\]]?"},
      {"\"qs\"{2,6}", "\"qsqs(qs)?(qs)?(qs)?(qs)?\""},
      {"\"a\\\"b\"{1,2}", "\"a\\\"b(a\\\"b)?\""},
      {"x{_d}{2,3}", "x[0-9][0-9]([0-9])?"},
      {"{undef}{2,6}", "{undef}}}?}?}?}?"},
      {"{ne}{1,2}x", "()?x"},
      // No matching opener: the two characters before the operator for ")"
      // and "]", the closer alone for "}".
      {"a]{2,2}", "a]a]"},
      {"[[]{2,2}", "[[][]"},
      {"\\){2,3}", "\\)\\)\\)?"},
      {"a}{2,2}", "a}}"},
      // Constructs the recognisers do not accept stay as written.
      {"a{3}", "a{3}"},
      {"a{2,}", "a{2,}"},
      {"{_d }", "{_d }"},
      {"a\\{2,3}", "a\\{2,3}"},
      // Repeats without an expansion rule stay; the search goes on after them.
      {"{2,3}ab", "{2,3}ab"},
      {"a{0,3}", "a{0,3}"},
      {"a{3,2}b{2,2}", "a{3,2}bb"},
      {"a{0,2}{_d}", "a{0,2}[0-9]"},
      // Undefined names stay as written between expanded ones.
      {"{nope}x{_d}", "{nope}x[0-9]"},
      {"{_d}{nope}{_o}", "[0-9]{nope}[0-7]"},
  };
  for (const Case& c : cases) EXPECT_EQ(expanded(c.input), c.expected) << "input: " << c.input;
}

TEST_F(ExpansionTest, RepeatOfNamedReferenceWrapsOptionalCopies) {
  std::string ne = "x|y";
  define_named_expression("ne", &ne);
  EXPECT_EQ(repeats_only("{ne}{2,6}"), "{ne}{ne}({ne})?({ne})?({ne})?({ne})?");
  EXPECT_EQ(expanded("{ne}{2,6}"), "x|yx|y(x|y)?(x|y)?(x|y)?(x|y)?");
  // Undefined: only the closing brace is repeated.
  EXPECT_EQ(repeats_only("{nu}{2,6}"), "{nu}}}?}?}?}?");
}

TEST_F(ExpansionTest, DefinitionsMayCarryRepeatOperators) {
  std::string two = "[ab]{2,2}";
  define_named_expression("two", &two);
  std::string pair = "({two}-){1,2}";
  define_named_expression("pair", &pair);
  EXPECT_EQ(expanded("{pair}"), "([ab][ab]-)([ab][ab]-)?");
}

TEST_F(ExpansionTest, EscapeIsTheElementOnlyWhenItEndsBeforeTheOperator) {
  const Case cases[] = {
      // The escape decodes fewer characters than the run of hexadecimal
      // characters before the operator: only the last one is repeated.
      {"\\aab{1,2}", "\\aabb?"},
      {"\\b1{1,2}", "\\b11?"},
      {"\\1012{2,2}", "\\10122"},
      {"\\x41bc{1,2}", "\\x41bcc?"},
      {"\\0123{1,2}", "\\01233?"},
      // The escape ends right before the operator: it is the element.
      {"\\x41b{1,2}", "\\x41b\\x41b?"},
      {"a\\x41{2,2}", "a\\x41\\x41"},
      {"\\12{2,3}", "\\12\\12\\12?"},
  };
  for (const Case& c : cases) EXPECT_EQ(expanded(c.input), c.expected) << "input: " << c.input;
}

TEST_F(ExpansionTest, CopiesOfAnUndefinedNameStayAsWritten) {
  // A definition brings in a repeat whose element holds an undefined name
  // that is hidden from the recogniser at that moment: every copy comes
  // back with its brace.
  std::string twice = "{2,2}", up_to_three = "{1,3}";
  define_named_expression("r", &twice);
  define_named_expression("s", &up_to_three);
  const Case cases[] = {
      {"({nope}){r}", "({nope})({nope})"},
      {"({n1}x{n2}){r}{n3}", "({n1}x{n2})({n1}x{n2}){n3}"},
      {"\"a{n}b\"{s}", "\"a{n}b(a{n}b)?(a{n}b)?\""},
      {"{u}({v}){s}{_d}", "{u}({v})({v})?({v})?[0-9]"},
  };
  for (const Case& c : cases) {
    std::string text = expanded(c.input);
    EXPECT_EQ(text, c.expected) << "input: " << c.input;
    EXPECT_EQ(text.find('\x01'), std::string::npos) << "input: " << c.input;
  }
}

TEST_F(ExpansionTest, PredefinedEntriesCannotBeReplaced) {
  std::string x = "x";
  define_named_expression("_a", &x);  // as "#e _a x"
  ASSERT_NE(lookup_named_expression("_a"), nullptr);
  EXPECT_EQ(*lookup_named_expression("_a"), "[A-Za-z]");
  ASSERT_NE(lookup_named_expression("_a", true), nullptr);
  EXPECT_EQ(*lookup_named_expression("_a", true), "x");
  EXPECT_EQ(expanded("{_a}"), "[A-Za-z]");
}

TEST_F(ExpansionTest, PredefinedTableAsListed) {
  const Case table[] = {
      {"_a", "[A-Za-z]"},
      {"_b", "[{}()[\\]<>]"},
      {"_c", "[\\x001-\\x01f\\x07f]"},
      {"_d", "[0-9]"},
      {"_e", "[DdEe][-+]?{_d}{1,3}"},
      {"_f", "[-+]?({_d}+\\.{_d}*|{_d}*\\.{_d}+)"},
      {"_g", "{_f}({_e})?"},
      {"_h", "[0-9A-Fa-f]"},
      {"_i", "[-+]?{_d}+"},
      {"_n", "[A-Za-z0-9]"},
      {"_o", "[0-7]"},
      {"_p", "[\\!-\\/:-@[-`{-\\x07f]"},
      {"_q", "{_s}[\"'`]"},
      {"_r", "[-+]?({_d}+(\\.{_d}*)?|{_d}*\\.{_d}+){_e}"},
      {"_s", "(^|[!\\\\](\\\\\\\\)*)"},
      {"_t", "[\\s-~]"},
      {"_u", "[\\!-~]"},
      {"_w", "[\\s\\t]"},
      {"_z", "[\\t-\\r\\s]"},
  };
  for (const Case& c : table) {
    const std::string* d = lookup_named_expression(c.input);
    ASSERT_NE(d, nullptr) << c.input;
    EXPECT_EQ(*d, c.expected) << c.input;
  }
  for (const char* missing : {"_j", "_k", "_l", "_m", "_v", "_x", "_y", "_A", "d"})
    EXPECT_EQ(lookup_named_expression(missing), nullptr) << missing;
}

TEST_F(ExpansionTest, RedefinitionReplacesAndNamesAreCaseSensitive) {
  std::string one = "1", two = "2";
  define_named_expression("Num", &one);
  define_named_expression("Num", &two);
  EXPECT_EQ(expanded("{Num}{num}"), "2{num}");
  define_named_expression("num", nullptr);
  EXPECT_EQ(expanded("{Num}{num}"), "2");
}

TEST_F(ExpansionTest, FileMaskChainReplacesTheNormalLookup) {
  FileNameValues values;
  values.filename = "report";
  values.file_ext = ".txt";
  std::string d = "user";
  define_named_expression("mine", &d);
  use_file_mask_names(&values);
  std::string mask = "{_file_drive_}{_filename_}{_file_ext_}.{_d}{mine}";
  expand_names(mask);
  EXPECT_EQ(mask, "c:report.txt.{_d}{mine}");
  use_file_mask_names(nullptr);
  std::string again = "{_filename_}.{_d}";
  expand_names(again);
  EXPECT_EQ(again, "{_filename_}.[0-9]");
}

TEST_F(ExpansionTest, SelfReferringDefinitionStopsAtTheWorkText) {
  std::string grow = "a{x}";
  define_named_expression("x", &grow);
  std::string text = "{x}";
  EXPECT_FALSE(expand_pattern_text(text));
  // The last replacement that fits leaves 4,092 letters and the reference.
  EXPECT_EQ(text, std::string(kWorkTextSize - 4, 'a') + "{x}");
}

TEST_F(ExpansionTest, CycleThatDoesNotGrowStillEnds) {
  std::string to_y = "{y}", to_x = "{x}";
  define_named_expression("x", &to_y);
  define_named_expression("y", &to_x);
  std::string text = "<{x}>";
  EXPECT_FALSE(expand_pattern_text(text));
  EXPECT_TRUE(text == "<{x}>" || text == "<{y}>") << text;
  std::string self = "{z}";
  define_named_expression("z", &self);
  std::string other = "{z}";
  EXPECT_FALSE(expand_pattern_text(other));
  EXPECT_EQ(other, "{z}");
}

TEST_F(ExpansionTest, RepeatThatWouldNotFitStopsWithTheRestUnexpanded) {
  std::string text = "a{2,3}b{1,9999}c{2,2}{_d}";
  EXPECT_FALSE(expand_pattern_text(text));
  EXPECT_EQ(text, "aaa?b{1,9999}c{2,2}{_d}");
  // What stands in front of the construct that does not fit is expanded.
  std::string front = "{_d}a{2,2}b{1,99999}{_o}";
  EXPECT_FALSE(expand_pattern_text(front));
  EXPECT_EQ(front, "[0-9]aab{1,99999}{_o}");
  // A repeat that just fits is made.
  std::string fits = "a{4095,4095}";
  EXPECT_TRUE(expand_pattern_text(fits));
  EXPECT_EQ(fits, std::string(4095, 'a'));
  std::string one_more = "a{4096,4096}";
  EXPECT_FALSE(expand_pattern_text(one_more));
  EXPECT_EQ(one_more, "a{4096,4096}");
  // Numbers too large for any buffer.
  std::string huge = "a{1,99999999999999999999}";
  EXPECT_FALSE(expand_pattern_text(huge));
  EXPECT_EQ(huge, "a{1,99999999999999999999}");
}

TEST_F(ExpansionTest, NameThatWouldNotFitStaysWithUndefinedNamesRestored) {
  std::string big(4000, 'b');
  define_named_expression("big", &big);
  std::string text = "{u}{big}{big}{_d}";
  EXPECT_FALSE(expand_pattern_text(text));
  EXPECT_EQ(text, "{u}" + big + "{big}{_d}");
  // A repeat that a definition brings in and that does not fit freezes the
  // rest as well, while the names in front of it are expanded.
  std::string wide = "w{1,9999}";
  define_named_expression("wide", &wide);
  std::string mask = "{_d}{u}{wide}{_o}";
  expand_names(mask);
  EXPECT_EQ(mask, "[0-9]{u}w{1,9999}{_o}");
}

TEST_F(ExpansionTest, TextLongerThanTheWorkTextIsCut) {
  std::string text(5000, 'q');
  expand_names(text);
  EXPECT_EQ(text.size(), kWorkTextSize - 1);
}

}  // namespace
}  // namespace vornik
