// The repeat operator after a group whose class holds a bracket: the class
// is one atom, so its bracket neither opens nor closes the group repeated.
#include <gtest/gtest.h>

#include <string>

#include "patterns/expansion.h"
#include "test_support.h"

namespace vornik {
namespace {

class RepeatClassMembersTest : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_pattern_state(); }
  void TearDown() override { test::reset_pattern_state(); }
};

TEST_F(RepeatClassMembersTest, BracketsInsideClassesAreNotGroupOpeners) {
  struct Case {
    const char* input;
    const char* expected;
  } const cases[] = {
      {"([(]b){2,2}", "([(]b)([(]b)"},
      {"(a[(]b){1,2}", "(a[(]b)(a[(]b)?"},
      {"(x([(]b){2,2})", "(x([(]b)([(]b))"},
      {"(a(b)[(]){2,2}", "(a(b)[(])(a(b)[(])"},
      {"([^(]b){2,2}", "([^(]b)([^(]b)"},
      {"([#(x]b){2,2}", "([#(x]b)([#(x]b)"},
      {"([\\](]b){2,2}", "([\\](]b)([\\](]b)"},
      {"x([)]b){2,2}", "x([)]b)([)]b)"},
      {"([()]){2,2}", "([()])([()])"},
      // '[]' is an empty class, so the "(" after it is a group's opener.
      {"([](b)){2,2}", "([](b))([](b))"},
      // An unclosed "[" is no class: the scan reads on as before.
      {"[(a){2,2}", "[(a)(a)"},
      // Classes repeated themselves are unchanged.
      {"[(]{2,2}", "[(][(]"},
      {"([ab]){2,2}", "([ab])([ab])"},
  };
  for (const Case& c : cases) {
    std::string text = c.input;
    expand_repeats(text);
    EXPECT_EQ(text, c.expected) << c.input;
  }
}

}  // namespace
}  // namespace vornik
