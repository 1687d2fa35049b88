// The expression parser and the automaton construction, observed through the
// automaton they build: state numbers, transition kinds, order and targets,
// class texts, tag lists and tag tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/compile_error.h"
#include "patterns/pattern_input.h"
#include "regex/compile.h"
#include "regex/syntax_graph.h"
#include "regex_test_support.h"
#include "run/messages.h"

namespace vornik {
namespace {

using test::compile_list;
using test::shape;

std::string shape_of(const std::vector<std::string>& texts) {
  auto set = compile_list(texts);
  return set ? shape(*set) : "none";
}

TEST(AutomatonShape, DocumentedCases) {
  struct Case {
    std::vector<std::string> texts;
    const char* want;
  } cases[] = {
      // The two literals "a" merge; both alternatives share one final node.
      {{"ab|ac"}, "1: a>2\n2: b>3 c>3\n3=1/1:\n"},
      {{"abc", "abd"}, "1: a>2\n2: b>3\n3: c>4 d>5\n4=1/1:\n5=2/2:\n"},
      // "b" also carries the successor of the any node; the set holds both
      // final nodes and accepts the one collected first.
      {{"ab", "a."}, "1: a>2\n2: b>3 .>4\n3=1/1:\n4=2/2:\n"},
      {{"a.", "ab"}, "1: a>2\n2: b>3 .>4\n3=2/2:\n4=1/1:\n"},
      // The more specific class comes first and carries both successors.
      {{"[a-z]x|[a-c]y"},
       "1: [abc]>2 [abcdefghijklmnopqrstuvwxyz]>3\n2: y>4 x>4\n3: x>4\n4=1/1:\n"},
      // The negated class that excludes more comes first and carries the
      // successors of the broader one.
      {{"[^a]x|[^ab]y"}, "1: [^ab]>2 [^a]>3\n2: y>4 x>4\n3: x>4\n4=1/1:\n"},
      {{"a*"}, "1=1/1: a>1\n"},
      {{"a+"}, "1: a>2\n2=1/1: a>2\n"},
      {{"a?b"}, "1: a>2 b>3\n2: b>3\n3=1/1:\n"},
      // A literal line feed is not covered by the any node.
      {{"x.y|x\\nz"}, "1: x>2\n2: \\x0a>3 .>4\n3: z>5\n4: y>5\n5=1/1:\n"},
      // Matched classes never merge, the first carries every successor.
      {{"[#ab]x|[#ab]y"}, "1: [#ab]>2 [#ab]>3\n2: x>4 y>4\n3: y>4\n4=1/1:\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape_of(c.texts), c.want) << c.texts[0];
}

TEST(AutomatonShape, AnchoredFlag) {
  auto both = compile_list({"^abc", "^x"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->anchored, 1);
  ASSERT_EQ(both->states.front().transitions.size(), 1u);  // the anchors merge
  EXPECT_EQ(both->states.front().transitions[0].kind, kNodeStartAnchor);
  EXPECT_EQ(shape(*both), "1: {^}>2\n2: a>3 x>4\n3: b>5\n4=2/2:\n5: c>6\n6=1/1:\n");

  auto mixed = compile_list({"^abc", "x"});
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->anchored, 0);
  EXPECT_EQ(compile_list({"abc"})->anchored, 0);
}

TEST(AutomatonShape, GroupTagsOnTransitions) {
  auto set = compile_list({"(a)(b)"});
  ASSERT_TRUE(set);
  EXPECT_EQ(shape(*set), "1: a>2\n2: b>3\n3=1/1:\n");
  const Transition& a = set->states[0].transitions[0];
  const Transition& b = set->states[1].transitions[0];
  EXPECT_EQ(test::tag_lists_text(a.start_tags), "e0:1.1");
  EXPECT_EQ(test::tag_lists_text(a.follow_end_tags), "e0:1.1");
  EXPECT_EQ(test::tag_lists_text(a.end_tags), "");
  EXPECT_EQ(test::tag_lists_text(b.start_tags), "e0:1.2");
  EXPECT_EQ(test::tag_lists_text(b.follow_end_tags), "e0:1.2");
  EXPECT_TRUE(set->tags_used);
  ASSERT_TRUE(set->has_tag_tables);
  EXPECT_EQ(test::table_codes(set->tag_tables[0]), "1.1 1.2");
}

TEST(AutomatonShape, ClosureTagsAndSkippedStarts) {
  // Both "a" and "b" can begin the group; the group ends after "b". The
  // set after "a" is the start set again.
  auto set = compile_list({"(a*b)c"});
  ASSERT_TRUE(set);
  EXPECT_EQ(shape(*set), "1: a>1 b>2\n2: c>3\n3=1/1:\n");
  EXPECT_EQ(test::tag_lists_text(set->states[0].transitions[0].start_tags), "e0:1.1");
  EXPECT_EQ(test::tag_lists_text(set->states[0].transitions[1].start_tags), "e0:1.1");
  EXPECT_EQ(test::tag_lists_text(set->states[0].transitions[1].follow_end_tags), "e0:1.1");
  // A closure over a closure inside nested groups: the tag walks end.
  auto nested = compile_list({"((a*)*)"});
  ASSERT_TRUE(nested);
  EXPECT_EQ(test::table_codes(nested->tag_tables[0]), "1.1 2.1");
}

TEST(AutomatonShape, TagListPrefixEncodesExpressionIndex) {
  std::vector<std::string> texts(256, "x");
  texts.push_back("(a)");
  auto set = compile_list(texts);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->expression_count, 257);
  const TagList* list = nullptr;
  for (const State& s : set->states)
    for (const Transition& t : s.transitions)
      if (t.kind == kNodeLiteral && t.literal == 'a') list = t.start_tags.at(0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(*list, (TagList{2, 1, 0, 33, 0}));
  ASSERT_EQ(set->tag_tables.size(), 257u);
  EXPECT_EQ(set->tag_tables[0].tag_count, 0u);
  EXPECT_EQ(set->tag_tables[256].tag_count, 1u);
}

TEST(Parser, TagNumbering) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"a(b)cde(f)", "1.1 1.2"},
      {"a(b(c)d(e)f)g(h(i)j(k(l)m)n)o", "1.1 1.2 2.1 2.2 2.3 2.4 3.1"},
      {"(a)|(b)", "1.1 1.2"},
      {"((((((((a))))))))", "1.1 2.1 3.1 4.1 5.1 6.1 7.1"},
      {"abc", ""},
  };
  for (const auto& c : cases) {
    auto set = compile_list({c.text, "(z)"});
    ASSERT_TRUE(set) << c.text;
    EXPECT_EQ(test::table_codes(set->tag_tables[0]), c.want) << c.text;
    EXPECT_EQ(set->tag_tables[0].entries.size(), set->tag_tables[0].tag_count) << c.text;
    // Counting restarts with every expression.
    EXPECT_EQ(test::table_codes(set->tag_tables[1]), "1.1") << c.text;
  }
  std::string many;
  for (int i = 0; i < 32; ++i) many += "(a)";
  auto set = compile_list({many});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->tag_tables[0].tag_count, 31u);
  EXPECT_EQ(set->tag_tables[0].entries.back().code, 32 + 31);
  // The untracked 32nd group still matches as a group.
  EXPECT_EQ(set->states.size(), 33u);
}

TEST(Parser, NoTagTablesWithoutGroups) {
  auto set = compile_list({"abc", "d"});
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->tags_used);
  EXPECT_FALSE(set->has_tag_tables);
  EXPECT_TRUE(set->tag_tables.empty());
}

std::string first_class(const std::string& text) {
  auto set = compile_list({text});
  if (!set || set->states.front().transitions.empty()) return "none";
  const Transition& t = set->states.front().transitions.front();
  return t.class_text ? *t.class_text : "no class";
}

TEST(Parser, ClassBodies) {
  std::string dot_to_e;
  for (int c = '.'; c <= 'e'; ++c) dot_to_e += static_cast<char>(c);
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"[a-z]", "abcdefghijklmnopqrstuvwxyz"},
      {"[-a]", "-a"},
      {"[a-]", "a-"},
      {"[z-a]", "z-a"},
      {"[a\\-z]", "a-z"},
      {"[a-c-e]", "abc" + dot_to_e},
      {"[!a]", "a"},
      {"[^a]", "a"},
      {"[#a-c]", "abc"},
      {"[\\]x]", "]x"},
      {"[\\x41-C]", "ABC"},
      {"[aab]", "aab"},
      {"[]", ""},
      {"[ab", "ab"},  // an unterminated class ends with the text
  };
  for (const auto& c : cases) EXPECT_EQ(first_class(c.text), c.want) << c.text;
  auto neg = compile_list({"[!a]"});
  EXPECT_EQ(neg->states[0].transitions[0].kind, kNodeNegatedClass);
  auto matched = compile_list({"[#a]"});
  EXPECT_EQ(matched->states[0].transitions[0].kind, kNodeMatchedClass);
}

TEST(Parser, EmptyClassThenLiterals) {
  EXPECT_EQ(shape_of({"[]a]"}), "1: []>2\n2: a>3\n3: ]>4\n4=1/1:\n");
}

TEST(Parser, ClassLimitKeepsFirstBytesAndConsumesTheRest) {
  // 1..255 fill the class; the members after them are read but not stored,
  // and the bracket text does not spill into literals.
  auto set = compile_list({"[\\x01-\\xff\\x61bc]x"});
  ASSERT_TRUE(set);
  const Transition& t = set->states[0].transitions[0];
  ASSERT_EQ(t.kind, kNodeClass);
  EXPECT_EQ(t.class_text->size(), 255u);
  EXPECT_EQ(static_cast<uint8_t>(t.class_text->back()), 0xFF);
  ASSERT_EQ(set->states[1].transitions.size(), 1u);
  EXPECT_EQ(test::symbol(set->states[1].transitions[0]), "x");
  EXPECT_EQ(set->states.size(), 3u);
}

TEST(Parser, Anchors) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"^^a", "1: {^}>2\n2: ^>3\n3: a>4\n4=1/1:\n"},
      {"a|^b", "1: a>2 ^>3\n2=1/1:\n3: b>2\n"},
      {"(^a)", "1: {^}>2\n2: a>3\n3=1/1:\n"},
      {"((^a))", "1: {^}>2\n2: a>3\n3=1/1:\n"},
      {"a$", "1: a>2\n2: {$}>3\n3=1/1:\n"},
      {"a$b", "1: a>2\n2: $>3\n3: b>4\n4=1/1:\n"},
      {"a$*", "1: a>2\n2=1/1: $>2\n"},
      {"(a$)", "1: a>2\n2: {$}>3\n3=1/1:\n"},
      {"(a$|b)c", "1: a>2 b>3\n2: $>3\n3: c>4\n4=1/1:\n"},
      {"x$|y", "1: x>2 y>3\n2: {$}>3\n3=1/1:\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape_of({c.text}), c.want) << c.text;
}

TEST(Parser, LookAheadAndLiterals) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"a@b", "1: a>2\n2@: b>3\n3=1/1:\n"},
      {"(a@b)", "1: a>2\n2: @>3\n3: b>4\n4=1/1:\n"},
      // An empty alternative does not make a later "@" literal.
      {"|a@b", "1: a>2\n2@: b>3\n3=1/1:\n"},
      {"a**", "1=1/1: a>1\n"},
      {"\\.\\(", "1: .>2\n2: (>3\n3=1/1:\n"},
      {"\\x41", "1: A>2\n2=1/1:\n"},
      {"a)b", "1: a>2\n2: )>3\n3: b>4\n4=1/1:\n"},
      {"{}", "1: {>2\n2: }>3\n3=1/1:\n"},
      {"]", "1: ]>2\n2=1/1:\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape_of({c.text}), c.want) << c.text;
  // The escape's "." is a literal, not the any kind.
  auto set = compile_list({"\\."});
  EXPECT_EQ(set->states[0].transitions[0].kind, kNodeLiteral);
}

TEST(Parser, ExpressionWithoutAlternativesKeepsItsPosition) {
  auto set = compile_list({"|", "x", ""}, {7, 8, 9});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->expression_count, 3);
  EXPECT_EQ(shape(*set), "1: x>2\n2=2/8:\n");
  // A set in which no text yields an alternative never matches, under the
  // first expression's number.
  EXPECT_EQ(shape_of({"|"}), "1: []>2\n2=1/1:\n");
  auto empty = compile_list({"||", ""}, {4, 5});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->expression_count, 2);
  EXPECT_EQ(shape(*empty), "1: []>2\n2=1/4:\n");
}

TEST(Parser, DeepNestingIsParsedWithoutRecursion) {
  const int depth = 2000;  // as deep as a 4,096-byte text allows
  std::string text(depth, '(');
  text += "a";
  text += std::string(depth, ')');
  auto set = compile_list({text});
  ASSERT_TRUE(set);
  EXPECT_EQ(shape(*set), "1: a>2\n2=1/1:\n");
  EXPECT_EQ(test::table_codes(set->tag_tables[0]), "1.1 2.1 3.1 4.1 5.1 6.1 7.1");
  std::string alternatives;
  for (int i = 0; i < 1000; ++i) alternatives += "(b|";
  alternatives += "c";
  alternatives += std::string(1000, ')');
  ASSERT_LT(alternatives.size(), 4095u);
  auto alt = compile_list({alternatives});
  ASSERT_TRUE(alt);
  EXPECT_EQ(alt->states.front().transitions.size(), 2u);
}

// What the compiler hands back for each kind of refusal: the status, the
// position of the refused expression in the set, its expression number and
// its text. Nothing is compiled after it.
TEST(CompileErrors, RefusedExpressionsComeBackAsValues) {
  struct Case {
    std::vector<std::string> texts;
    std::vector<uint32_t> numbers;
    CompileStatus status;
    uint32_t sequence, expression;
    const char* text;
  } cases[] = {
      {{"*a"}, {}, kCompileMalformedRegex, 1, 1, "*a"},
      {{"x", "a|*b"}, {}, kCompileMalformedRegex, 2, 2, "a|*b"},
      {{"x", "y", "+"}, {10, 20, 30}, kCompileMalformedRegex, 3, 30, "+"},
      {{"^*"}, {}, kCompileMalformedRegex, 1, 1, "^*"},
      {{"a^?"}, {}, kCompileOk, 0, 0, ""},  // "^" after an atom is a literal
      {{"(*a)"}, {}, kCompileMalformedRegex, 1, 1, "(*a)"},
      {{"()"}, {}, kCompileMalformedRegex, 1, 1, "()"},
      {{"(|a)"}, {}, kCompileMalformedRegex, 1, 1, "(|a)"},
      {{"(a|)"}, {}, kCompileMalformedRegex, 1, 1, "(a|)"},
      {{"(a||b)"}, {}, kCompileMalformedRegex, 1, 1, "(a||b)"},
      {{"(ab"}, {}, kCompileUnbalancedRegex, 1, 1, "(ab"},
      {{"(a|"}, {}, kCompileUnbalancedRegex, 1, 1, "(a|"},
      {{"("}, {}, kCompileUnbalancedRegex, 1, 1, "("},
      {{"((a)"}, {}, kCompileUnbalancedRegex, 1, 1, "((a)"},
      {{"ok", "a(b(c)", "(*"}, {5, 7, 9}, kCompileUnbalancedRegex, 2, 7, "a(b(c)"},
      // Deep inside nested groups the refusal still unwinds to the top.
      {{std::string(500, '(') + "*" + std::string(500, ')')}, {}, kCompileMalformedRegex, 1, 1, nullptr},
      {{"a)b", "|", "[(]"}, {}, kCompileOk, 0, 0, ""},
  };
  for (const auto& c : cases) {
    const std::string label = c.texts.back();
    CompileError error;
    error.status = kCompileNoMemory;  // overwritten by every compile
    auto set = compile_list(c.texts, c.numbers, &error);
    EXPECT_EQ(set != nullptr, c.status == kCompileOk) << label;
    EXPECT_EQ(error.status, c.status) << label;
    EXPECT_EQ(error.sequence_number, c.sequence) << label;
    EXPECT_EQ(error.expression_number, c.expression) << label;
    EXPECT_EQ(error.text, c.text ? std::string(c.text) : c.texts.back()) << label;
  }
  // No text at all is no error, and no set.
  CompileError none;
  EXPECT_FALSE(compile_list({}, {}, &none));
  EXPECT_EQ(none.status, kCompileOk);
}

// The source is not asked for more once an expression is refused.
TEST(CompileErrors, TheSourceIsLeftAtTheRefusedExpression) {
  ListPatternSource source({{"a", 1}, {"(b", 2}, {"c", 3}});
  CompileError error;
  EXPECT_EQ(compile_expressions(source, 1, 3, &error), nullptr);
  EXPECT_EQ(error.sequence_number, 2u);
  uint8_t buf[16];
  uint32_t number = 0;
  ASSERT_NE(source.next_pattern_text(buf, sizeof buf, &number), nullptr);
  EXPECT_EQ(number, 3u);
}

void compile_and_report(const std::vector<std::string>& texts) {
  CompileError error;
  compile_list(texts, {}, &error);
  report_compile_error(error);
}

using ParserDeathTest = ::testing::Test;

// The run's report of a refused expression, byte for byte.
TEST(ParserDeathTest, RefusedExpressions) {
  struct Case {
    std::vector<std::string> texts;
    const char* report;
  } cases[] = {
      {{"*a"}, "\nMalformed Regular Expression.\nSequence Number:      1, Expression Number:      1.\n"},
      {{"x", "a|*b"}, "\nMalformed Regular Expression.\nSequence Number:      2, Expression Number:      2.\n"},
      {{"^*"}, "Malformed Regular Expression."},
      {{"(*a)"}, "Malformed Regular Expression."},
      {{"()"}, "Malformed Regular Expression."},
      {{"(a|)"}, "Malformed Regular Expression."},
      {{"(ab"}, "\nUnbalanced Parenthesis in Regular Expression.\nSequence Number:      1, Expression Number:      1.\n"},
      {{"(a|"}, "Unbalanced Parenthesis in Regular Expression."},
      {{"((a)"}, "Unbalanced Parenthesis in Regular Expression."},
  };
  for (const auto& c : cases) {
    const std::string want = c.report;
    std::string pattern;
    for (char ch : want) {
      if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) pattern += '\\';
      pattern += ch;
    }
    EXPECT_EXIT(compile_and_report(c.texts), ::testing::ExitedWithCode(1000 & 0xFF), pattern)
        << c.texts.back();
  }
}

TEST(ParserDeathTest, RefusalPrintsTheViewHint) {
  // Standard output is sent to standard error so that the hint can be seen.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        compile_and_report({"(*a)"});
      },
      ::testing::ExitedWithCode(1000 & 0xFF),
      "Malformed Regular Expression\\.(.|\r|\n)*Use '-q' Option to View Expression\\(s\\)\\.");
}

// Where the whole automaton is required (a compiled file is written).
TEST(AutomatonBudget, ExplodingExpressionEndsCleanly) {
  std::string text = "(a|b)*a";
  for (int i = 0; i < 20; ++i) text += "(a|b)";
  set_whole_construction(true);
  set_construction_budget(size_t{8} << 20);
  CompileError error;
  EXPECT_FALSE(compile_list({"x", text}, {}, &error));
  EXPECT_EQ(error.status, kCompileNoMemory);
  // The whole set failed, not one expression of it.
  EXPECT_EQ(error.sequence_number, 0u);
  EXPECT_EQ(error.text, "");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        compile_and_report({text});
      },
      ::testing::ExitedWithCode(500 & 0xFF), "^No More Memory For Allocation$");
  set_construction_budget(0);
  // Within the budget the same construction completes.
  std::string small = "(a|b)*a(a|b)(a|b)(a|b)";
  auto set = compile_list({small});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->states.size(), 16u);
  EXPECT_EQ(set->on_demand, nullptr);
  set_whole_construction(false);
}

// For a search the same set is built as the scan reaches its states: the
// compile succeeds with the start state alone, whatever the budget.
TEST(AutomatonBudget, ASearchBeyondTheBudgetIsBuiltOnDemand) {
  std::string text = "(a|b)*a";
  for (int i = 0; i < 20; ++i) text += "(a|b)";
  for (size_t budget : {size_t{1}, size_t{8} << 20}) {
    set_construction_budget(budget);
    CompileError error;
    auto set = compile_list({"x", text}, {}, &error);
    ASSERT_TRUE(set) << budget;
    EXPECT_EQ(error.status, kCompileOk);
    ASSERT_NE(set->on_demand, nullptr);
    EXPECT_EQ(set->anchored, 0);
    // The start state is built, the states it leads to are not yet.
    EXPECT_FALSE(set->states.front().transitions.empty());
    for (const Transition& t : set->states.front().transitions) {
      if (t.target != &set->states.front()) {
        EXPECT_TRUE(t.target->transitions.empty());
      }
    }
    // With case ignored too.
    ExpressionSet* folded = folded_expression_set(set.get());
    ASSERT_NE(folded, nullptr);
    EXPECT_NE(folded->on_demand, nullptr);
  }
  set_construction_budget(0);
  // An anchored set stays anchored.
  set_on_demand_limits(1, 0);
  auto anchored = compile_list({"^ab", "^c(d|e)*"});
  ASSERT_TRUE(anchored && anchored->on_demand);
  EXPECT_EQ(anchored->anchored, 1);
  set_on_demand_limits(0, 0);
}

// The case-folded automaton is made during a search: where the whole
// automaton is required, a failure goes to the hook, once, and without one
// the set has no folded automaton.
TEST(AutomatonBudget, FoldedAutomatonBeyondTheBudgetGoesToTheHook) {
  set_whole_construction(true);
  auto set = compile_list({"(a|b)*A(a|b)"});
  auto again = compile_list({"(a|b)*A(a|b)"});
  ASSERT_TRUE(set && again);
  static std::vector<CompileStatus> seen;
  seen.clear();
  folded_failure_hook = [](const CompileError& error) { seen.push_back(error.status); };
  set_construction_budget(1);
  EXPECT_EQ(folded_expression_set(set.get()), nullptr);
  EXPECT_EQ(folded_expression_set(set.get()), nullptr);
  EXPECT_EQ(seen, std::vector<CompileStatus>{kCompileNoMemory});
  folded_failure_hook = nullptr;
  EXPECT_EQ(folded_expression_set(again.get()), nullptr);
  EXPECT_EQ(seen.size(), 1u);
  set_construction_budget(0);
  set_whole_construction(false);
}

// In the program the hook is the report of compile errors: a search with
// case ignored whose automaton cannot be built ends the run as an
// exhausted allocation does, never searches on without it.
TEST(AutomatonBudget, FoldedAutomatonBeyondTheBudgetEndsTheRun) {
  auto set = compile_list({"(a|b)*A(a|b)"});
  ASSERT_TRUE(set);
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        install_allocation_handler();
        set_whole_construction(true);
        set_construction_budget(1);
        folded_expression_set(set.get());
      },
      ::testing::ExitedWithCode(500 & 0xFF), "^No More Memory For Allocation$");
}

}  // namespace
}  // namespace vornik
