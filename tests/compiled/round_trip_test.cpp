// Compiled expression files: exact bytes of small files against the layout,
// and sets written and read back field by field, with the run-wide records
// the reader installs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../regex/regex_test_support.h"
#include "compare.h"
#include "fixtures.h"
#include "support.h"

namespace vornik::test {
namespace {

using RoundTrip = CompiledFileTest;

// Pins every byte of a small file in writing order: kind byte 0, prefix with pattern count and
// comments, terminators, the set, engine type, mask, defaults and replacement table. A change to
// the writer that moves or resizes one field shows up here first.
TEST_F(RoundTrip, SingleKeywordFileHasExactLayout) {
  PatternSet* set = single_keyword_set("abc", 7);
  pattern_input.pattern_count = 1;
  pattern_input.comment_list = {"first", "second line"};
  pattern_input.comment_count = 2;
  run_state.replacement_mask = "out_{_filename_}";
  pattern_input.default_strings = {"D1"};
  pattern_input.default_count = 1;
  pattern_input.has_replacement_table = true;
  ReplacementEntry with;
  with.replacement = "R";
  with.has_replacement = true;
  // Same expression number as the keyword's 7, so the value 7 is expected twice: after the text
  // "abc" and in the replacement entry.
  with.expression_number = 7;
  with.default_number = 1;
  pattern_input.replacement_table = {with};

  Bytes want;
  want.u8(0).append(file_prefix(1, {"first", "second line"}));
  want.u32(0);                            // no terminators
  want.u8(1).u32(1).u32(0).u8(1);         // keyword set, P 1, no tags, single
  want.str("abc").u32(7);                 // 3 bytes: no skip table
  want.u32(3).str("out_{_filename_}");    // engine type, mask
  want.u32(1).str("D1");                  // defaults
  want.u32(1).u32(7).u32(1).u32(0).str("R");  // one replacement entry
  // first_difference yields "equal" or the first differing offset with both bytes, which is far
  // easier to read than two dumped vectors.
  EXPECT_EQ(first_difference(write(set, nullptr), want.b), "equal");
  // Tests release the sets they build or read themselves; TearDown frees only
  // run_state.terminators.
  release_pattern_set(set);
}

// Nodes are written parent first, each followed by its whole subtree, and links between them are
// stored as node numbers. The set built here has root 0, 'a' 1, 'ab' 2 and 'b' 3.
TEST_F(RoundTrip, KeywordMachineNodesArePreOrderWithFailureNumbers) {
  PatternSet* set = keyword_machine_set(ab_b_nodes(), 2);
  ASSERT_EQ(set->engine_type, kEngineMultiKeyword);
  pattern_input.pattern_count = 2;
  pattern_input.terminator_count = 3;  // no terminator set: nothing is written for it

  Bytes want;
  want.u8(0).append(file_prefix(2, {})).u32(0);
  // The byte 2 marks a machine, where a single keyword has 1 in the same place. The 4 after it is
  // the number of node records that follow.
  want.u8(1).u32(2).u32(0).u8(2).u32(4).u32(2);
  // root: edges 'a' -> 1 and 'b' -> 3
  want.u32(0).u32(0).u32(0).u32(2).zeros(4).u32(0);
  // Each edge takes 8 bytes: the byte value, three filler bytes and the child's number. The count
  // 2 in the root record tells the reader how many edges to take before the next record.
  want.u8('a').zeros(3).u32(1).u8('b').zeros(3).u32(3);
  // 'a': edge 'b' -> 2, then its subtree before the root's second child
  want.u32(1).u32(0).u32(0).u32(1).zeros(4).u32(0);
  want.u8('b').zeros(3).u32(2);
  // 'ab' fails to 'b', node 3
  want.u32(2).u32(1).u32(10).u32(0).zeros(4).u32(3);
  want.u32(3).u32(2).u32(20).u32(0).zeros(4).u32(0);
  // The suffix covers what the first test spells out by hand: engine type, mask, defaults and
  // replacement table, here with the values SetUp left in place.
  want.append(file_suffix(2));
  EXPECT_EQ(first_difference(write(set, nullptr), want.b), "equal");

  PatternSet* back = read(want.b);
  ASSERT_NE(back, nullptr);
  expect_same_pattern_set(*set, *back);
  const KeywordMachine& m = *back->keyword_set->machine;
  ASSERT_EQ(m.nodes.size(), 4u);
  // The record of node 2 names node 3 before node 3 has been read, so the reader can turn the
  // number into a pointer only once the later node exists. Comparing pointers proves that the link
  // leads into this same machine.
  EXPECT_EQ(m.nodes[2]->failure_link, m.nodes[3]);
  // The node records have no depth field, so the reader has to work the depth out from the tree:
  // 'ab' lies two edges below the root.
  EXPECT_EQ(m.nodes[2]->depth, 2u);
  // The count was set to 3 before the write and nothing reset it since, so the 0 comes from
  // reading a file without terminators.
  EXPECT_EQ(pattern_input.terminator_count, 0u);
  release_pattern_set(set);
  release_pattern_set(back);
}

// Lays out four states with their transitions. Class texts are stored once and referred to by
// state and transition number afterwards, both counted from 1.
TEST_F(RoundTrip, ExpressionSetFileHasExactLayout) {
  PatternSet* set = sample_expression_set();
  pattern_input.pattern_count = 2;
  Bytes tag33;
  // A tag code is level * 32 + count, so 1.1 is 1 * 32 + 1 = 33.
  tag33.u8(0).u32(1).u8(33);  // expression index 0, code 1.1

  Bytes want;
  want.u8(0).append(file_prefix(2, {})).u32(0);
  // The leading 0 marks an expression set, where a keyword set has 1. The 4 is the number of state
  // records below.
  want.u8(0).u32(4).u32(2).u32(1).u8(0);
  // A state record opens with the state's own number and ends with its transition count: state 1
  // has 2 transitions here, state 2 has 3.
  want.u32(1).u32(0).u32(0).u32(0).u32(2);
  // The three counts before the tags add up to the tag records that follow: 1 + 1 + 0 here, and 0
  // + 0 + 2 in the last transition of state 2.
  want.u32(76).u8('a').zeros(3).u32(0).u32(2).u32(1).u32(1).u32(0).append(tag33).append(tag33);
  // The first user of a class text stores it in full, as length 2 and the bytes "xy". Later users
  // of the same text store the pair 1, 2 instead, for state 1, transition 2.
  want.u32(91).u8(0).zeros(3).u32(2).u32(4).u32(0).u32(0).u32(0).u32(2).raw("xy");
  want.u32(2).u32(0).u32(0).u32(0).u32(3);
  // Equal text of another node: a reference to the first "xy" (state 1, 2nd).
  want.u32(91).u8(0).zeros(3).u32(0).u32(3).u32(0).u32(0).u32(0).u32(1).u32(2);
  // Empty class text: a reference to the transition itself.
  want.u32(37).u8(0).zeros(3).u32(0).u32(4).u32(0).u32(0).u32(0).u32(2).u32(2);
  want.u32(35).u8(0).zeros(3).u32(0).u32(3).u32(0).u32(0).u32(2).append(tag33).append(tag33);
  // Closes the transition above: after its two tags comes its class reference, once more to the
  // "xy" of state 1, transition 2.
  want.u32(1).u32(2);
  // States 3 and 4 have a transition count of 0, so the next record follows at once.
  want.u32(3).u32(1).u32(5).u32(0).u32(0);
  want.u32(4).u32(2).u32(6).u32(1).u32(0);
  want.u8(1).u8(33).u8(0);  // tag tables
  want.append(file_suffix(1));
  EXPECT_EQ(first_difference(write(set, nullptr), want.b), "equal");
  release_pattern_set(set);
}

// Checks what equal bytes cannot show: after reading, the transitions that referred to one text
// hold the same pointer, and an empty class text is still a text.
TEST_F(RoundTrip, ClassReferencesShareOneTextAndTheEmptyClassSurvives) {
  PatternSet* set = sample_expression_set();
  PatternSet* back = read(write(set, nullptr));
  ASSERT_NE(back, nullptr);
  expect_same_pattern_set(*set, *back);
  const auto& states = back->expression_set->states;
  const std::string* first = states[0].transitions[1].class_text;
  // These compare addresses, not contents; two equal copies of "xy" would fail.
  EXPECT_EQ(states[1].transitions[0].class_text, first);
  EXPECT_EQ(states[1].transitions[2].class_text, first);
  // A null class_text means that the transition has no class text at all. The reference to itself
  // in the file is what keeps the empty text apart from that.
  ASSERT_NE(states[1].transitions[1].class_text, nullptr);
  EXPECT_EQ(*states[1].transitions[1].class_text, "");
  release_pattern_set(set);
  release_pattern_set(back);
}

// One row of the parameterized test. It holds builders instead of sets, so the sets are made
// inside the test body, after SetUp, and each run owns and releases its own.
struct Case {
  const char* name;
  std::function<PatternSet*()> search;
  std::function<PatternSet*()> terminators;  // may give nullptr
  uint32_t engine_type;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter;
// without it the struct would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

PatternSet* no_set() { return nullptr; }

PatternSet* tagged_machine() {
  PatternSet* s = keyword_machine_set(ab_b_nodes(), 2);
  add_keyword_tags(s->keyword_set);
  return s;
}

// "word" has four bytes, so this case combines tag tables with a stored skip table.
PatternSet* tagged_single() {
  PatternSet* s = single_keyword_set("word", 3);
  add_keyword_tags(s->keyword_set);
  return s;
}

// Two terminator keywords "\r\n" and ";" : root, '\r' 1, '\r\n' 2, ';' 3.
PatternSet* two_terminators() {
  // Each row starts with the parent's number and the byte on the edge: {1, '\n', ...} hangs below
  // node 1 and completes "\r\n", while ';' goes back to parent 0. The rows stand in pre-order, the
  // order in which the file numbers nodes.
  return keyword_machine_set({{0, 0, 0, 0, 0}, {0, '\r', 0, 0, 0}, {1, '\n', 1, 1, 0},
                              {0, ';', 2, 2, 0}},
                             2);
}

PatternSet* deep_expression() {
  // 'a*b' style loop with a look-ahead state and an anchored start.
  ExpressionBuilder b(1);
  b.state();
  b.state();
  b.state(1, 9);
  b.add(1, kNodeStartAnchor, 2);
  // State 2 leads back to itself on 'a', so the file holds a transition whose target is the state
  // being read.
  b.add(2, kNodeLiteral, 2, 'a');
  b.add(2, kNodeAny, 3);
  b.add(3, kNodeEndAnchor, 3);
  return b.finish(1);
}

class RoundTripCases : public CompiledFileTest, public ::testing::WithParamInterface<Case> {};

// Writes a search set, with or without terminators, reads it back, compares both sets and writes
// them again. The read terminators arrive through run_state.terminators, not through the return
// value.
TEST_P(RoundTripCases, ReadsBackTheSameSets) {
  const Case& c = GetParam();
  PatternSet* search = c.search();
  PatternSet* terms = c.terminators();
  // Checks the builder's own choice of engine first, so a wrong type in the row is not taken for a
  // reading error.
  ASSERT_EQ(search->engine_type, c.engine_type);
  pattern_input.pattern_count = 4;
  // Both terminator sets among the cases hold 2 patterns.
  pattern_input.terminator_count = terms ? 2 : 0;
  std::vector<uint8_t> bytes = write(search, terms);

  PatternSet* back = read(bytes);
  ASSERT_NE(back, nullptr);
  expect_same_pattern_set(*search, *back);
  EXPECT_EQ(back->engine_type, c.engine_type);
  EXPECT_EQ(pattern_input.pattern_count, 4u);
  if (terms) {
    ASSERT_NE(run_state.terminators, nullptr);
    expect_same_pattern_set(*terms, *run_state.terminators);
    EXPECT_EQ(pattern_input.terminator_count, 2u);
    // The ExpressionTerminators case has no keyword set, so the machine may be looked at only
    // behind this test.
    if (run_state.terminators->keyword_set) {
      EXPECT_EQ(run_state.terminators->keyword_set->machine->root->node_number, 0u);
    }
  } else {
    EXPECT_EQ(run_state.terminators, nullptr);
    EXPECT_EQ(pattern_input.terminator_count, 0u);
  }
  // Writing what was read gives the same bytes again.
  EXPECT_EQ(write(back, run_state.terminators), bytes);
  // Releases the sets built here and the one returned by read; terms is nullptr in the cases that
  // use no_set. The terminators that were read stay in run_state for TearDown, and releasing them
  // here as well would free them twice.
  release_pattern_set(search);
  release_pattern_set(terms);
  release_pattern_set(back);
}

// The keywords sit on both sides of the engine limit: "abc" with 3 bytes takes the short engine,
// "abcd" with 4 the long one. The last argument turns each row's name into the test name, so names
// must be unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Sets, RoundTripCases,
    ::testing::Values(
        Case{"ShortKeyword", [] { return single_keyword_set("abc", 2); }, no_set,
             kEngineShortKeyword},
        Case{"OneByteKeyword", [] { return single_keyword_set("x", 2); }, no_set,
             kEngineShortKeyword},
        Case{"LongKeyword", [] { return single_keyword_set("abcd", 2); }, no_set,
             kEngineLongKeyword},
        Case{"LongKeywordWithTags", tagged_single, no_set, kEngineLongKeyword},
        Case{"Machine", [] { return keyword_machine_set(ab_b_nodes(), 2); }, no_set,
             kEngineMultiKeyword},
        Case{"MachineWithTags", tagged_machine, no_set, kEngineMultiKeyword},
        Case{"ExpressionSet", sample_expression_set, no_set, kEngineAutomaton},
        Case{"AnchoredLoop", deep_expression, no_set, kEngineAutomaton},
        Case{"TwoTerminatorKeywords", sample_expression_set, two_terminators,
             kEngineAutomaton},
        Case{"ExpressionTerminators", [] { return single_keyword_set("abcd", 1); },
             sample_expression_set, kEngineLongKeyword}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Overlapping nodes give transitions of their own, with class texts no
// expression wrote (a matched class's with blanked-out bytes among them):
// they are stored like any class text and come back the same, and the set
// read back searches alike.
TEST_F(RoundTrip, SplitOverlapsComeBackTheSame) {
  // 'b' lies in both [ab] and [bc], so the first expression alone already makes two nodes overlap
  // on one byte.
  const std::vector<std::string> texts = {"[ab]x|[bc]y", "[^a]y|.+z", "(b)?[#abc]-[#ABC]", "a=", "[a-m]q"};
  SetPtr compiled = compile_list(texts);
  ASSERT_TRUE(compiled);
  // Guards the test's own input: if the expressions stopped giving a matched class with a zero
  // byte in its text, the comparison below would still pass but no longer cover that case. Such a
  // text also cannot be stored as a zero-terminated string.
  bool blanked = false;
  for (const State& st : compiled->states)
    for (const Transition& t : st.transitions)
      if (t.kind == kNodeMatchedClass && t.class_text && t.class_text->find('\0') != std::string::npos)
        blanked = true;
  EXPECT_TRUE(blanked);
  auto* set = new PatternSet;
  set->kind = kKindRegex;
  set->engine_type = kEngineAutomaton;
  // Ownership moves from the smart pointer to the pattern set, so release_pattern_set is what
  // frees it.
  set->expression_set = compiled.release();
  pattern_input.pattern_count = static_cast<uint32_t>(texts.size());
  std::vector<uint8_t> bytes = write(set, nullptr);
  PatternSet* back = read(bytes);
  ASSERT_NE(back, nullptr);
  expect_same_pattern_set(*set, *back);
  EXPECT_EQ(write(back, nullptr), bytes);
  // "by" runs through the overlap: 'b' fits both classes of the first expression, but only [bc]
  // may be followed by 'y'.
  for (const char* subject : {"by", "ay", "bbz", "b-B", "b-A", "bc-C", "a=", "cq", "cz"}) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(subject);
    MatchRecord* a = match_string(set, 1, 0, 0, s, s, 0);
    // The first result is turned into text before the second search starts, so the comparison
    // holds even if both searches hand out the same record.
    const std::string want = a ? std::to_string(a->match_index) + "+" + std::to_string(a->match_length) : "none";
    MatchRecord* b = match_string(back, 1, 0, 0, s, s, 0);
    const std::string got = b ? std::to_string(b->match_index) + "+" + std::to_string(b->match_length) : "none";
    EXPECT_EQ(got, want) << subject;
  }
  release_pattern_set(set);
  release_pattern_set(back);
}

// Both files are written with the same run-wide records, so their sizes differ only by what the
// fourth keyword byte brings with it.
TEST_F(RoundTrip, SkipTableIsStoredOnlyBeyondThreeBytes) {
  PatternSet* three = single_keyword_set("abc", 1);
  PatternSet* four = single_keyword_set("abcd", 1);
  size_t short_size = write(three, nullptr).size();
  size_t long_size = write(four, nullptr).size();
  // One more text byte and 256 entries of 4 bytes.
  EXPECT_EQ(long_size - short_size, 1u + 1024u);
  PatternSet* back = read(write(three, nullptr));
  EXPECT_TRUE(back->keyword_set->single->skip_table.empty());
  EXPECT_EQ(back->engine_type, kEngineShortKeyword);
  release_pattern_set(back);
  back = read(write(four, nullptr));
  EXPECT_EQ(back->keyword_set->single->skip_table, skip_table_for("abcd"));
  EXPECT_EQ(back->engine_type, kEngineLongKeyword);
  release_pattern_set(back);
  release_pattern_set(three);
  release_pattern_set(four);
}

// Fills every run-wide record, writes, clears them all and reads. What is found afterwards was
// installed by the reader.
TEST_F(RoundTrip, InstallsCommentsMaskDefaultsAndReplacementTable) {
  PatternSet* set = keyword_machine_set(ab_b_nodes(), 2);
  pattern_input.pattern_count = 2;
  // The empty comment in the middle must keep its place; it is printed as an empty line.
  pattern_input.comment_list = {"Made for the tests", "", "third"};
  pattern_input.comment_count = 3;
  pattern_input.default_strings = {"one", "two"};
  pattern_input.default_count = 2;
  pattern_input.has_replacement_table = true;
  // Entry a has a text of its own, while b has none and names default string 2, so both forms of
  // an entry pass through the file.
  ReplacementEntry a, b;
  a.replacement = "X";
  a.has_replacement = true;
  a.expression_number = 10;
  a.record_action = 0;
  b.expression_number = 20;
  b.default_number = 2;
  b.record_action = 1;
  pattern_input.replacement_table = {a, b};
  run_state.replacement_mask = "";  // the empty mask in force is written as length 0
  std::vector<uint8_t> bytes = write(set, nullptr);

  // Without this the checks below would pass on the values set above even if the reader installed
  // nothing.
  reset();
  // Set against the kind of the file, so that the reader has to clear it as well as set
  // force_keyword.
  run_settings.force_regex = 1;
  ::testing::internal::CaptureStdout();
  PatternSet* back = read(bytes);
  // Must come before the capture ends, or output still buffered in Stream would be missing from
  // printed.
  Stream::flush_standard();
  std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(printed, "Made for the tests\n\nthird\n");
  EXPECT_EQ(pattern_input.comment_list,
            (std::vector<std::string>{"Made for the tests", "", "third"}));
  EXPECT_EQ(pattern_input.comment_count, 3u);
  EXPECT_EQ(pattern_input.pattern_count, 2u);
  // A stored mask of length 0 reads back as the default mask, not as an empty one.
  EXPECT_EQ(run_state.replacement_mask, "{_filename_}.rpl");
  EXPECT_EQ(pattern_input.default_strings, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(pattern_input.default_count, 2u);
  ASSERT_TRUE(pattern_input.has_replacement_table);
  ASSERT_EQ(pattern_input.replacement_table.size(), 2u);
  const ReplacementEntry& ra = pattern_input.replacement_table[0];
  const ReplacementEntry& rb = pattern_input.replacement_table[1];
  EXPECT_TRUE(ra.has_replacement);
  EXPECT_EQ(ra.replacement, "X");
  EXPECT_EQ(ra.expression_number, 10u);
  // An entry without a text must not come back as one with an empty text.
  EXPECT_FALSE(rb.has_replacement);
  EXPECT_EQ(rb.expression_number, 20u);
  EXPECT_EQ(rb.default_number, 2u);
  EXPECT_EQ(rb.record_action, 1u);
  EXPECT_EQ(run_settings.force_keyword, 1u);
  EXPECT_EQ(run_settings.force_regex, 0u);
  release_pattern_set(set);
  release_pattern_set(back);
}

// The has_replacement_table flag decides, not the vector: one entry is present, yet nothing of it
// may reach the file.
TEST_F(RoundTrip, NoReplacementTableReadsAsNone) {
  PatternSet* set = sample_expression_set();
  pattern_input.replacement_table = {ReplacementEntry()};  // present but not built
  pattern_input.has_replacement_table = false;
  // Differs from the mask that reset() installs, so finding it later proves that it came from the
  // file.
  run_state.replacement_mask = "{_filename_}.new";
  std::vector<uint8_t> bytes = write(set, nullptr);
  reset();
  run_settings.force_keyword = 1;
  PatternSet* back = read(bytes);
  EXPECT_FALSE(pattern_input.has_replacement_table);
  EXPECT_TRUE(pattern_input.replacement_table.empty());
  EXPECT_EQ(run_state.replacement_mask, "{_filename_}.new");
  // The mirror of the keyword case: reading an expression set turns force_regex on and
  // force_keyword off.
  EXPECT_EQ(run_settings.force_regex, 1u);
  EXPECT_EQ(run_settings.force_keyword, 0u);
  release_pattern_set(set);
  release_pattern_set(back);
}

TEST_F(RoundTrip, InsignificantBytesAreIgnoredWhenRead) {
  PatternSet* set = keyword_machine_set(ab_b_nodes(), 2);
  std::vector<uint8_t> bytes = write(set, nullptr);
  // The 45th header byte (offset 45 counting the kind byte), the four
  // insignificant bytes of the root record, the three after its first edge.
  const size_t root = 1 + 45 + 4 * 5 + 1 + 4 + 4 + 1 + 4 + 4;
  // root comes to 84. The root record is 24 bytes long, with filler at 16 to 19, and its first
  // edge starts at 24, with filler at 25 to 27. The bytes overwritten are therefore 45, 100 to 103
  // and 109 to 111.
  for (size_t off : {size_t{45}, root + 16, root + 17, root + 18, root + 19, root + 25,
                     root + 26, root + 27})
    bytes[off] = 0xA5;
  PatternSet* back = read(bytes);
  ASSERT_NE(back, nullptr);
  expect_same_pattern_set(*set, *back);
  release_pattern_set(set);
  release_pattern_set(back);
}

TEST_F(RoundTrip, AllTagsOfAKeywordStayReadableThoughTheCountIsOneByte) {
  // A keyword declaring all 8 x 32 tags: 256 entries do not fit the count
  // byte, so only the tags a lookup can report (levels 1-7, counts 1-31)
  // are kept, and the file stays readable. The keyword is long enough to
  // hold every piece the entries name (offset d, length c).
  PatternSet* set = single_keyword_set(std::string(40, 'k'), 1);
  KeywordSet* ks = set->keyword_set;
  ks->has_tag_tables = true;
  ks->tag_tables.resize(1);
  ks->has_tags = {1};
  std::vector<uint8_t> tracked;
  // The furthest piece starts at 7 with length 31 and ends at 38, still inside the 40 bytes of the
  // keyword.
  for (uint32_t d = 0; d < 8; ++d)
    for (uint32_t c = 0; c < 32; ++c) {
      // d = 6, c = 30 gives 7 * 32 + 31 = 255, the highest code that fits. d = 7, c = 31 gives
      // 288, which the cast turns into 32.
      uint8_t code = static_cast<uint8_t>((d + 1) * 32 + (c + 1));
      ks->tag_tables[0].entries.push_back({code, d, c});
      // Leaves 7 * 31 = 217 codes, which fit the count byte. They are collected in the order of
      // the entries, the order expected back.
      if (d < 7 && c < 31) tracked.push_back(code);
    }
  ks->tag_tables[0].tag_count = 256;
  PatternSet* back = read(write(set, nullptr));
  ASSERT_NE(back, nullptr);
  const TagTable& t = back->keyword_set->tag_tables[0];
  ASSERT_EQ(t.entries.size(), tracked.size());
  EXPECT_EQ(t.tag_count, tracked.size());
  for (size_t i = 0; i < tracked.size(); ++i) {
    EXPECT_EQ(t.entries[i].code, tracked[i]);
    // Undoes the code formula: 255 / 32 - 1 = 6 and 255 % 32 - 1 = 30.
    EXPECT_EQ(t.entries[i].start_offset, tracked[i] / 32u - 1u);  // d, kept with its entry
    EXPECT_EQ(t.entries[i].length, tracked[i] % 32u - 1u);        // c
  }
  release_pattern_set(set);
  release_pattern_set(back);
}

// /dev/full can be opened on Linux, but writes to it fail for lack of space, so the writer has to
// notice a failure after a successful open.
TEST_F(RoundTrip, FailedWriteIsReported) {
  Stream* out = Stream::open("/dev/full", "wb");
  if (!out) GTEST_SKIP() << "no /dev/full";
  PatternSet* set = single_keyword_set("abc", 1);
  EXPECT_FALSE(write_compiled_file(set, nullptr, out));
  release_pattern_set(set);
}

}  // namespace
}  // namespace vornik::test
