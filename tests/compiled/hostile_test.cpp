// Damaged and hostile compiled expression files: every one must end in the
// corrupted-file report with the status of its section (201 terminator set,
// 202 the rest), never in a crash, a hang, a runaway allocation or a set
// that a search could not safely use.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "compiled/compiled_format.h"
#include "fixtures.h"
#include "keyword/keyword_set.h"
#include "regex/expression_set.h"
#include "support.h"

namespace vornik::test {
namespace {

// Passed to EXPECT_EXIT as a regular expression and searched for in the child's standard error, so
// text printed before it does not make a test fail.
constexpr const char* kReport = "Corrupted Internal Form Expression File";

// Decodes a whole file (kind byte included) and returns the status; sets
// that were read are checked for what a search relies on, then released.
void expect_usable(const PatternSet* set);

// Skips the kind byte, so the file must hold at least one byte. A decode that fails must leave
// both set pointers null. An accepted set is walked by expect_usable, so a status of kCompiledOk
// also vouches for the contents.
int decode_status(const std::vector<uint8_t>& file) {
  CompiledContents c;
  int status = decode_compiled_file(file.data() + 1, file.size() - 1, &c, nullptr);
  if (status == kCompiledOk) {
    expect_usable(c.search_set);
    if (c.terminators) expect_usable(c.terminators);
  } else {
    EXPECT_EQ(c.search_set, nullptr);
    EXPECT_EQ(c.terminators, nullptr);
  }
  // Both releases run after every outcome, so null is passed here after a rejected file and for a
  // file without terminators.
  release_pattern_set(c.search_set);
  release_pattern_set(c.terminators);
  return status;
}

// Returns nothing because the ASSERT macros leave a function with a plain return. A fatal failure
// therefore ends only this walk, and decode_status still releases the sets.
void expect_usable(const PatternSet* set) {
  ASSERT_NE(set, nullptr);
  // A non-null expression_set selects this branch, which ends with its own return. What follows
  // the branch may then rely on the set being a keyword set.
  if (const ExpressionSet* es = set->expression_set) {
    ASSERT_FALSE(es->states.empty());
    EXPECT_EQ(set->engine_type, kEngineAutomaton);
    EXPECT_EQ(es->has_tag_tables, es->tags_used == 1);
    if (es->tags_used) {
      EXPECT_EQ(es->tag_tables.size(), static_cast<size_t>(es->expression_count));
    }
    for (const State& s : es->states) {
      EXPECT_LE(s.sequence_number, static_cast<uint32_t>(es->expression_count));
      for (const Transition& t : s.transitions) {
        ASSERT_NE(t.target, nullptr);
        bool inside = false;
        // States are stored by value, so a target is good only if it is the address of an element
        // of this very vector. The scan costs states times transitions, which is fine for the
        // small sets built here.
        for (const State& o : es->states) inside = inside || &o == t.target;
        EXPECT_TRUE(inside);
        // A class that was stored as a reference to an earlier one must have text too by now, and
        // the other kinds must have none.
        bool cls = t.kind == kNodeClass || t.kind == kNodeNegatedClass || t.kind == kNodeMatchedClass;
        EXPECT_EQ(cls, t.class_text != nullptr);
        for (const auto* group : {&t.start_tags, &t.follow_end_tags, &t.end_tags})
          for (const TagList* l : *group) {
            // In memory a tag list is one byte giving the number of index bytes (0 to 4), the
            // index, the tag codes, and a closing 0. The list {1, 1, 33, 0} means index 1 with
            // code 33. The smallest list has just the length byte and the closing 0.
            ASSERT_GE(l->size(), 2u);
            ASSERT_LE((*l)[0], 4u);
            uint32_t index = 0;
            // The index is stored high byte first: bytes 1 and 2 give 1 << 8 | 2 = 258. With no
            // index bytes it stays 0, the first expression.
            for (uint8_t k = 0; k < (*l)[0]; ++k) index = index << 8 | (*l)[1 + k];
            EXPECT_LT(index, static_cast<uint32_t>(es->expression_count));
            EXPECT_EQ(l->back(), 0);
            // Starts after the index and stops before the closing 0. A code must have a non-zero
            // quotient and a non-zero remainder by 32: 33 gives 1 and 1, while 5 gives quotient 0
            // and 64 gives remainder 0.
            for (size_t k = 1u + (*l)[0]; k + 1 < l->size(); ++k) {
              EXPECT_GE((*l)[k] / 32, 1);
              EXPECT_GE((*l)[k] % 32, 1);
            }
          }
      }
    }
    return;
  }
  const KeywordSet* ks = set->keyword_set;
  ASSERT_NE(ks, nullptr);
  if (set->engine_type == kEngineMultiKeyword) {
    ASSERT_NE(ks->machine, nullptr);
    const KeywordMachine& m = *ks->machine;
    ASSERT_FALSE(m.nodes.empty());
    EXPECT_EQ(m.root, m.nodes[0]);
    for (size_t i = 0; i < m.nodes.size(); ++i) {
      const KeywordNode* n = m.nodes[i];
      ASSERT_NE(n, nullptr);
      // A node's number is its place in the vector, so numbers read from the file can be used as
      // indexes.
      EXPECT_EQ(n->node_number, i);
      ASSERT_NE(n->failure_link, nullptr);
      // The root is left out because it has depth 0 and nothing is shallower. For the other nodes
      // each failure step loses depth, so following the links must end at the root.
      if (i) {
        EXPECT_LT(n->failure_link->depth, n->depth);
      }
      for (const KeywordEdge& e : n->edges) {
        ASSERT_NE(e.child, nullptr);
        EXPECT_EQ(e.child->depth, n->depth + 1);
      }
      // A non-zero expression number marks a node where a keyword ends. Its sequence number
      // selects a tag table and counts from 1, so it may equal the number of tables.
      if (ks->has_tag_tables && n->expression_number) {
        EXPECT_LE(n->sequence_number, ks->tag_tables.size());
      }
    }
  } else {
    ASSERT_NE(ks->single, nullptr);
    // Three bytes is the longest short keyword. From four bytes on the set also carries a skip
    // table.
    EXPECT_EQ(set->engine_type,
              ks->single->length > 3 ? kEngineLongKeyword : kEngineShortKeyword);
    if (ks->single->length > 3) {
      // One entry for each byte value. A shift of 0 would never advance the search, and the
      // largest shift is the keyword length plus one.
      ASSERT_EQ(ks->single->skip_table.size(), 256u);
      for (uint32_t s : ks->single->skip_table) {
        EXPECT_GE(s, 1u);
        EXPECT_LE(s, ks->single->length + 1);
      }
    }
  }
}

// ------------------------------------------------------------ file builders

std::vector<uint8_t> main_file(const Bytes& engine_form, uint32_t engine_type) {
  Bytes f;
  // The zero word after the prefix says that no terminator section follows, so the engine form is
  // read as the main set at once.
  f.u8(0).append(file_prefix(1, {})).u32(0).append(engine_form).append(file_suffix(engine_type));
  return f.b;
}

// The terminator section holds `form`; the main set is the keyword "abc".
std::vector<uint8_t> terminator_file(const Bytes& form) {
  Bytes f;
  f.u8(0).append(file_prefix(1, {})).u32(2).append(form);
  // Only the terminator section varies between callers. The main set stays valid, so a rejection
  // comes from `form`. "abc" has three bytes, hence the short engine and no skip table.
  f.u8(1).u32(1).u32(0).u8(1).str("abc").u32(1);
  f.append(file_suffix(kEngineShortKeyword));
  return f.b;
}

// One machine record. The edges pair a byte with the number of the child node, and a non-zero
// expression marks the end of a keyword.
struct Node {
  uint32_t number, sequence, expression, failure;
  std::vector<std::pair<uint8_t, uint32_t>> edges;
};

// A keyword-set form with a machine of the given records, in file order.
Bytes machine_form(uint32_t node_count, uint32_t patterns, const std::vector<Node>& nodes) {
  Bytes b;
  // The pattern count is written twice, once for the set and once for the machine. The node count
  // is a parameter of its own, so a case can claim more or fewer records than it supplies.
  b.u8(1).u32(patterns).u32(0).u8(2).u32(node_count).u32(patterns);
  for (const Node& n : nodes) {
    // A record takes 24 bytes plus 8 for each edge. The edge count is taken from the real edges,
    // so a false one has to be written by hand, as EdgeCountOver256 does.
    b.u32(n.number).u32(n.sequence).u32(n.expression).u32(static_cast<uint32_t>(n.edges.size()));
    b.zeros(4).u32(n.failure);
    for (auto [byte, child] : n.edges) b.u8(byte).zeros(3).u32(child);
  }
  return b;
}

// 'ab' and 'b' in pre-order, as the writer stores them.
std::vector<Node> ab_b_records() {
  // Root 0 leads by 'a' to node 1 and by 'b' to node 3, and node 1 leads by 'b' to node 2. Node 2
  // ends 'ab' and fails to node 3, which ends 'b' and stands later in the file, so a failure
  // number may point forward.
  return {{0, 0, 0, 0, {{'a', 1}, {'b', 3}}}, {1, 0, 0, 0, {{'b', 2}}}, {2, 1, 10, 3, {}},
          {3, 2, 20, 0, {}}};
}

std::vector<Node> with_cycle() {
  std::vector<Node> n = ab_b_records();
  n[1].failure = 3;  // 'a' and 'b', both of depth 1, failing to each other
  n[3].failure = 1;
  return n;
}

// Writes the fixed 28 bytes only. The caller appends what the counts announce: for a class, its
// text with a length of its own, or, when class_length is 0, the state number and position of an
// earlier class. The start, follow and end tag lists come after that.
Bytes transition(uint32_t kind, uint32_t class_length, uint32_t target, uint32_t starts = 0,
                 uint32_t follows = 0, uint32_t ends = 0, uint8_t literal = 'a') {
  Bytes b;
  b.u32(kind).u8(literal).zeros(3).u32(class_length).u32(target).u32(starts).u32(follows).u32(ends);
  return b;
}

// Expression-set form header: states, expressions, tags used, anchored.
Bytes expression_head(uint32_t states, uint32_t expressions, uint32_t tags) {
  Bytes b;
  b.u8(0).u32(states).u32(expressions).u32(tags).u8(0);
  return b;
}

Bytes state_head(uint32_t number, uint32_t sequence, uint32_t expression, uint32_t transitions) {
  Bytes b;
  b.u32(number).u32(sequence).u32(expression).u32(0).u32(transitions);
  return b;
}

// A valid two-state set: state 1 "[xy]" -> 2, state 2 accepts expression 1.
Bytes class_set(const Bytes& second_transition, uint32_t transitions_of_1 = 1) {
  // `second_transition` is copied in as it stands and becomes part of state 1, so a caller that
  // passes one must also pass 2 for `transitions_of_1`.
  Bytes b = expression_head(2, 1, 0);
  b.append(state_head(1, 0, 0, transitions_of_1)).append(transition(kNodeClass, 2, 2)).u32(2).raw("xy");
  b.append(second_transition);
  b.append(state_head(2, 1, 5, 0));
  return b;
}

// ------------------------------------------------------------------ tests

TEST(CompiledHostile, ValidBuildersDecode) {
  // The baselines the damaged cases below are made from.
  EXPECT_EQ(decode_status(main_file(machine_form(4, 2, ab_b_records()), 2)), kCompiledOk);
  EXPECT_EQ(decode_status(main_file(class_set(Bytes()), 1)), kCompiledOk);
  EXPECT_EQ(decode_status(terminator_file(machine_form(4, 2, ab_b_records()))), kCompiledOk);
}

struct Hostile {
  // Becomes part of the test name, so it must be unique and made of letters and digits.
  const char* name;
  std::vector<uint8_t> file;
  // Not always an error: the table also holds valid neighbours of the damaged files, which must
  // give kCompiledOk.
  int status;
};

std::vector<Hostile> hostile_files() {
  std::vector<Hostile> out;
  auto add = [&](const char* name, std::vector<uint8_t> f, int status) {
    out.push_back({name, std::move(f), status});
  };
  // Takes the records by value, so each case changes its own copy and the baseline stays intact.
  auto with = [](std::vector<Node> n, auto change) {
    change(n);
    return n;
  };
  // The largest 32-bit count. None of these files could hold that many records, and multiplying it
  // by a record size would overflow 32 bits.
  const uint32_t kHuge = 0xFFFFFFFFu;

  {
    Bytes f;
    // With no comments the prefix ends in its four-byte comment count, which is cut off here and
    // replaced. C++17 evaluates the object before the arguments, so f.b.end() already sees the
    // appended prefix.
    f.u8(0).append(file_prefix(1, {})).b.erase(f.b.end() - 4, f.b.end());
    f.u32(kHuge);  // comment count beyond the file
    add("CommentCountBeyondFile", f.b, kCompiledBadMain);
  }
  {
    Bytes f;
    // One byte over the limit; LongestStringIsAccepted covers 4095.
    f.u8(0).append(file_prefix(1, {std::string(4096, 'c')})).u32(0);
    f.append(machine_form(4, 2, ab_b_records())).append(file_suffix(2));
    add("StringOf4096Bytes", f.b, kCompiledBadMain);
  }
  {
    Bytes f;
    f.u8(0).append(file_prefix(1, {})).u32(0).u8(1).u32(1).u32(0).u8(1).u32(kHuge);
    add("StringLengthBeyondFile", f.b, kCompiledBadMain);
  }
  add("MainKindTwo", main_file(Bytes().u8(2), 1), kCompiledBadMain);
  add("KeywordKindThree", main_file(Bytes().u8(1).u32(1).u32(0).u8(3), 3), kCompiledBadMain);
  add("HasTagTablesTwo", main_file(Bytes().u8(1).u32(1).u32(2).u8(1).str("abc").u32(1), 3),
      kCompiledBadMain);

  // Keyword machines.
  add("NodeCountBeyondFile", main_file(machine_form(kHuge, 2, ab_b_records()), 2),
      kCompiledBadMain);
  add("NodeCountZero", main_file(machine_form(0, 2, {}), 2), kCompiledBadMain);
  add("FewerNodesThanCounted", main_file(machine_form(5, 2, ab_b_records()), 2),
      kCompiledBadMain);
  add("NodeNumberOutOfRange",
      main_file(machine_form(4, 2, with(ab_b_records(), [](auto& n) {
                  // The edge and the record agree on 9, so the mismatch rule is not what rejects
                  // the file: with four nodes the numbers run from 0 to 3.
                  n[0].edges[1].second = 9;
                  n[3].number = 9;
                })), 2),
      kCompiledBadMain);
  // Node 2 appears twice, under 'a' and under 'b': the count of records
  // matches the node count only because 'b' itself is missing.
  add("RepeatedNodeNumber",
      main_file(machine_form(4, 2, with(ab_b_records(), [](auto& n) {
                  n[3].edges = {{'c', 2}};
                  n.push_back({2, 0, 0, 0, {}});
                })), 2),
      kCompiledBadMain);
  // The edge for 'b' now says 2, but the record found in its place is still numbered 3.
  add("ChildDiffersFromEdge",
      main_file(machine_form(4, 2, with(ab_b_records(), [](auto& n) { n[0].edges[1].second = 2; })),
                2),
      kCompiledBadMain);
  add("RootNotNodeZero",
      main_file(machine_form(4, 2, with(ab_b_records(), [](auto& n) {
                  n[0].number = 3;
                  n[3].number = 0;
                  // The edge changes along with the two record numbers, so parent and child still
                  // agree.
                  n[0].edges[1].second = 0;
                })), 2),
      kCompiledBadMain);
  // With four nodes, 4 is the first number out of range.
  add("FailureNumberOutOfRange",
      main_file(machine_form(4, 2, with(ab_b_records(), [](auto& n) { n[2].failure = 4; })), 2),
      kCompiledBadMain);
  // Failure links that do not lead to a shallower node could send a search
  // round a cycle for ever.
  add("FailureCycle", main_file(machine_form(4, 2, with_cycle()), 2), kCompiledBadMain);
  // Node 3 has depth 1 and node 2 has depth 2, so this link leads away from the root.
  add("FailureToDeeperNode",
      main_file(machine_form(4, 2, with(ab_b_records(), [](auto& n) { n[3].failure = 2; })), 2),
      kCompiledBadMain);
  add("RootFailsElsewhere",
      main_file(machine_form(4, 2, with(ab_b_records(), [](auto& n) { n[0].failure = 1; })), 2),
      kCompiledBadMain);
  // Node 2 keeps expression number 10 and is still the end of a keyword, which needs a sequence
  // number from 1 up.
  add("FinalNodeWithoutSequence",
      main_file(machine_form(4, 2, with(ab_b_records(), [](auto& n) { n[2].sequence = 0; })), 2),
      kCompiledBadMain);
  {
    Bytes b;
    b.u8(1).u32(2).u32(0).u8(2).u32(2).u32(2);
    // Edges are told apart by one byte, so a node can have at most 256 of them; 257 is the first
    // impossible count.
    b.u32(0).u32(0).u32(0).u32(257).zeros(4).u32(0);
    add("EdgeCountOver256", main_file(b, 2), kCompiledBadMain);
  }
  add("MachineOfOnePattern", main_file(machine_form(4, 1, ab_b_records()), 2), kCompiledBadMain);
  {
    // Tag tables must cover every sequence number a match can report.
    Bytes b = machine_form(4, 2, ab_b_records());
    // Byte 0 is the kind, bytes 1 to 4 are the pattern count and bytes 5 to 8 the tag table flag,
    // low byte first. Changing one low byte is enough, and the machine's own pattern count stays
    // 2.
    b.b[1] = 1;  // P = 1 while the machine reports sequence numbers 1 and 2
    b.b[5] = 1;  // has tag tables
    b.zeros(32).u8(0).u8(0);
    add("SequenceBeyondTagTables", main_file(b, 2), kCompiledBadMain);
  }
  {
    Bytes b;
    // The number of tag tables follows from the pattern count, so with the flag set a huge count
    // asks for that many tables.
    b.u8(1).u32(kHuge).u32(1).u8(1).str("abc").u32(1);
    add("TagTableCountBeyondFile", main_file(b, 3), kCompiledBadMain);
  }

  // Single keywords.
  {
    std::vector<uint32_t> skip = skip_table_for("abcd");
    // For a keyword of four bytes the shifts run from 1 to 5, so 0 and 6 are the nearest values
    // outside the range.
    for (int which : {0, 1}) {
      Bytes b;
      b.u8(1).u32(1).u32(0).u8(1).str("abcd").u32(1);
      std::vector<uint32_t> s = skip;
      s['x'] = which == 0 ? 0 : 6;  // no progress; a shift past the window and next byte
      for (uint32_t v : s) b.u32(v);
      add(which == 0 ? "SkipOfZero" : "SkipBeyondWindow", main_file(b, 4), kCompiledBadMain);
    }
    Bytes b;
    b.u8(1).u32(1).u32(0).u8(1).str("abcd").u32(1);
    // The hundred shifts are legal, 5 being the length plus one. What is lacking is the other 156
    // entries.
    for (int i = 0; i < 100; ++i) b.u32(5);
    add("SkipTableCut", main_file(b, 4), kCompiledBadMain);
  }

  // Engine type and replacement data.
  add("EngineTypeDisagrees", main_file(machine_form(4, 2, ab_b_records()), 3), kCompiledBadMain);
  add("EngineTypeUnknown", main_file(machine_form(4, 2, ab_b_records()), 9), kCompiledBadMain);
  {
    Bytes f;
    f.u8(0).append(file_prefix(1, {})).u32(0).append(machine_form(4, 2, ab_b_records()));
    // Kept before the suffix is added, so the later cases can write engine type, text, defaults
    // and entries of their own.
    Bytes good = f;
    f.u32(2).str("").u32(1).str("d").u32(2);
    Bytes entry1 = f, entry2 = f, short_table = good;
    // An entry is the expression number, a default number, an action and a text. Default numbers
    // count from 1, with 0 for none, so 2 is beyond the single default "d".
    entry1.u32(10).u32(2).u32(0).str("").u32(20).u32(0).u32(0).str("");
    add("DefaultNumberBeyondDefaults", entry1.b, kCompiledBadMain);
    entry2.u32(10).u32(1).u32(3).str("").u32(20).u32(0).u32(0).str("");
    add("RecordActionThree", entry2.b, kCompiledBadMain);
    // One entry, while the machine reports sequence numbers 1 and 2, so a match of 'b' would have
    // no entry.
    short_table.u32(2).str("").u32(0).u32(1).u32(10).u32(0).u32(0).str("");
    add("TableShorterThanSequences", short_table.b, kCompiledBadMain);
    Bytes huge = good;
    huge.u32(2).str("").u32(0).u32(kHuge);
    add("EntryCountBeyondFile", huge.b, kCompiledBadMain);
    Bytes defaults = good;
    defaults.u32(2).str("").u32(kHuge);
    add("DefaultCountBeyondFile", defaults.b, kCompiledBadMain);
  }

  // Expression sets.
  {
    Bytes b = expression_head(kHuge, 1, 0);
    add("StateCountBeyondFile", main_file(b, 1), kCompiledBadMain);
    add("StateCountZero", main_file(expression_head(0, 1, 0), 1), kCompiledBadMain);
    // The count is held as a signed number, so 0x80000000 would turn negative and defeat a check
    // made only against an upper limit.
    add("ExpressionCountNegative", main_file(expression_head(1, 0x80000000u, 0), 1),
        kCompiledBadMain);
    add("TagsUsedTwo", main_file(expression_head(1, 1, 2), 1), kCompiledBadMain);
  }
  {
    Bytes b = expression_head(1, 1, 0);
    b.append(state_head(1, 0, 0, kHuge));
    add("TransitionCountBeyondFile", main_file(b, 1), kCompiledBadMain);
  }
  {
    Bytes b = expression_head(1, 1, 0);
    // Sequence number 2 in a set of one expression.
    b.append(state_head(1, 2, 5, 0));
    add("AcceptsUnknownExpression", main_file(b, 1), kCompiledBadMain);
  }
  {
    Bytes b = expression_head(1, 1, 0);
    b.append(state_head(1, 0, 0, 1)).append(transition(77, 0, 1));
    // The target is a real state, so the kind 77 is all that is wrong.
    add("UnknownTransitionKind", main_file(b, 1), kCompiledBadMain);
  }
  {
    Bytes b = expression_head(1, 1, 0);
    b.append(state_head(1, 0, 0, 1)).append(transition(kNodeLiteral, 3, 1)).raw("abc");
    add("LiteralWithClassText", main_file(b, 1), kCompiledBadMain);
  }
  {
    Bytes b = expression_head(1, 1, 0);
    // The only state is number 1, so neither 7 nor, in the next case, 0 names a state.
    b.append(state_head(1, 0, 0, 1)).append(transition(kNodeLiteral, 0, 7));
    add("TargetUnresolved", main_file(b, 1), kCompiledBadMain);
    Bytes z = expression_head(1, 1, 0);
    z.append(state_head(1, 0, 0, 1)).append(transition(kNodeLiteral, 0, 0));
    add("TargetZero", main_file(z, 1), kCompiledBadMain);
  }
  {
    // Class references: later transition, unknown state, non-class, position 0.
    Bytes fwd = expression_head(2, 1, 0);
    // A reference is a state number followed by a position counted from 1. Here transition 1 of
    // state 1 names transition 2, whose text has not been read yet.
    fwd.append(state_head(1, 0, 0, 2)).append(transition(kNodeClass, 0, 2)).u32(1).u32(2);
    fwd.append(transition(kNodeClass, 2, 2)).u32(2).raw("xy").append(state_head(2, 1, 5, 0));
    add("ReferenceForward", main_file(fwd, 1), kCompiledBadMain);
    add("ReferenceToLaterState",
        main_file(class_set(transition(kNodeClass, 0, 2) .u32(2).u32(1), 2), 1),
        kCompiledBadMain);
    Bytes beyond = expression_head(2, 1, 0);
    // State 1 has one transition and the reference asks for its second.
    beyond.append(state_head(1, 0, 0, 1)).append(transition(kNodeClass, 2, 2)).u32(2).raw("xy");
    beyond.append(state_head(2, 1, 5, 1)).append(transition(kNodeClass, 0, 2)).u32(1).u32(2);
    add("ReferenceBeyondStateTransitions", main_file(beyond, 1), kCompiledBadMain);
    add("ReferenceUnknownState",
        main_file(class_set(transition(kNodeClass, 0, 2).u32(9).u32(1), 2), 1), kCompiledBadMain);
    add("ReferencePositionZero",
        main_file(class_set(transition(kNodeClass, 0, 2).u32(1).u32(0), 2), 1), kCompiledBadMain);
    Bytes lit = expression_head(2, 1, 0);
    // The reference is well formed and points backwards, but position 1 holds a literal, which has
    // no class text to share.
    lit.append(state_head(1, 0, 0, 2)).append(transition(kNodeLiteral, 0, 2));
    lit.append(transition(kNodeClass, 0, 2)).u32(1).u32(1).append(state_head(2, 1, 5, 0));
    add("ReferenceToLiteral", main_file(lit, 1), kCompiledBadMain);
    // The class length and the text's own length must agree.
    add("ClassLengthDisagreesWithText",
        main_file(class_set(transition(kNodeClass, 3, 2).u32(2).raw("xy"), 2), 1), kCompiledBadMain);
    // Both lengths agree here, so the file is refused for the size alone: class texts have the
    // same limit as strings.
    add("ClassTextOf4096Bytes",
        main_file(class_set(transition(kNodeClass, 4096, 2).u32(4096).raw(std::string(4096, 'x')), 2), 1),
        kCompiledBadMain);
  }
  {
    // Tag lists: index beyond the expressions, untracked codes, long index.
    auto tagged = [&](Bytes list) {
      // The last argument of transition announces one start list, which `list` supplies. The two
      // closing bytes are the tag table of the single expression: one code, 33.
      Bytes b = expression_head(2, 1, 1);
      b.append(state_head(1, 0, 0, 1)).append(transition(kNodeLiteral, 0, 2, 1)).append(list);
      b.append(state_head(2, 1, 5, 0)).u8(1).u8(33);
      return main_file(b, 1);
    };
    // In the file a list is the number of index bytes, the index, a 32-bit count of codes and the
    // codes. Without index bytes the index is 0.
    add("TagListValid", tagged(Bytes().u8(0).u32(1).u8(33)), kCompiledOk);
    add("TagListIndexBeyondExpressions", tagged(Bytes().u8(1).u8(1).u32(1).u8(33)),
        kCompiledBadMain);
    add("TagListIndexOfFiveBytes", tagged(Bytes().u8(5).zeros(5).u32(1).u8(33)),
        kCompiledBadMain);
    add("TagCodeLevelZero", tagged(Bytes().u8(0).u32(1).u8(5)), kCompiledBadMain);
    add("TagCodeCountZero", tagged(Bytes().u8(0).u32(1).u8(64)), kCompiledBadMain);
    add("TagCodeCountBeyondFile", tagged(Bytes().u8(0).u32(kHuge)), kCompiledBadMain);
    Bytes many = expression_head(1, 1, 0);
    many.append(state_head(1, 0, 0, 1)).append(transition(kNodeLiteral, 0, 1, kHuge));
    add("TagListCountBeyondFile", main_file(many, 1), kCompiledBadMain);
    Bytes table = expression_head(1, 1, 1);
    // The same rule for codes holds in the tag tables: 0x1F is 31, and 31 / 32 is 0.
    table.append(state_head(1, 1, 5, 0)).u8(1).u8(0x1F);
    add("TagTableCodeUntracked", main_file(table, 1), kCompiledBadMain);
  }

  {
    // Keyword tags must lie within their keyword ("ab", length 2).
    auto single = [](uint32_t start, uint32_t length) {
      Bytes b;
      b.u8(1).u32(1).u32(1).u8(1).str("ab").u32(1);
      // The tag itself takes 12 bytes: the code 33, three zero bytes, then start and length.
      b.u32(1).zeros(7 * 4).u8(1).u8(33).zeros(3).u32(start).u32(length).u8(1);
      return main_file(b, kEngineShortKeyword);
    };
    add("KeywordTagWithin", single(1, 1), kCompiledOk);
    add("KeywordTagToTheEnd", single(0, 2), kCompiledOk);
    // Start 2 is just past "ab". With length 0 the tag still lies within the keyword, while start
    // 3 does not even when empty.
    add("KeywordTagEmptyAtTheEnd", single(2, 0), kCompiledOk);
    add("KeywordTagStartBeyond", single(3, 0), kCompiledBadMain);
    add("KeywordTagLengthBeyond", single(1, 2), kCompiledBadMain);
    // In 32 bits 1 + 0xFFFFFFFF wraps to 0, which would pass a plain test of start plus length
    // against 2.
    add("KeywordTagLengthWraps", single(1, 0xFFFFFFFFu), kCompiledBadMain);
    // In a machine the limit is the length of the keyword of that pattern:
    // 'ab' is pattern 1, 'b' pattern 2.
    auto machine = [](uint32_t start1, uint32_t length1, uint32_t start2, uint32_t length2) {
      Bytes b = machine_form(4, 2, ab_b_records());
      b.b[5] = 1;  // has tag tables
      b.u32(1).zeros(7 * 4).u8(1).u8(33).zeros(3).u32(start1).u32(length1);
      b.u32(1).zeros(7 * 4).u8(1).u8(33).zeros(3).u32(start2).u32(length2);
      b.u8(1).u8(1);
      return main_file(b, kEngineMultiKeyword);
    };
    add("MachineTagsWithin", machine(0, 2, 0, 1), kCompiledOk);
    // Length 2 would fit 'ab' but not 'b', so a limit taken from the longest keyword would let
    // this file through.
    add("MachineTagBeyondItsOwnKeyword", machine(0, 2, 0, 2), kCompiledBadMain);
  }

  // The terminator section.
  add("TerminatorKindTwo", terminator_file(Bytes().u8(2)), kCompiledBadTerminators);
  add("TerminatorMachineCycle", terminator_file(machine_form(4, 2, with_cycle())),
      kCompiledBadTerminators);
  add("TerminatorNodeCountBeyondFile", terminator_file(machine_form(kHuge, 2, ab_b_records())),
      kCompiledBadTerminators);
  add("TerminatorOfNoEngine", terminator_file(machine_form(4, 0, ab_b_records())),
      kCompiledBadTerminators);
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Hostile.
// Without it a failing case would be shown as a dump of raw bytes.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

class HostileFiles : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileFiles, EndInTheSectionStatus) {
  EXPECT_EQ(decode_status(GetParam().file), GetParam().status);
}

// The table is built when the tests are registered, before any test runs.
INSTANTIATE_TEST_SUITE_P(Cases, HostileFiles, ::testing::ValuesIn(hostile_files()),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                           return std::string(info.param.name);
                         });

TEST(CompiledHostile, LoopsOfAnchorsAreReadAndASearchOverThemEnds) {
  // Anchors consume nothing: a file may loop them on one state or round a
  // ring, as the compiler does for '(^)*a' or '($)*'. Such sets are read, and
  // a search over them ends (the scanner passes over a loop of anchors).
  std::vector<Bytes> forms;
  for (uint32_t anchor : {kNodeStartAnchor, kNodeEndAnchor}) {
    // State 1 loops to itself on the anchor and goes to state 2 on 'a', the default literal.
    Bytes self = expression_head(2, 1, 0);
    self.append(state_head(1, 0, 0, 2)).append(transition(anchor, 0, 1));
    self.append(transition(kNodeLiteral, 0, 2)).append(state_head(2, 1, 5, 0));
    forms.push_back(self);
  }
  // State 1 goes to state 2 on 'a', and states 2 and 3 lead to each other on end anchors. Only
  // state 3 accepts, so a match has to pass an anchor and meet the ring.
  Bytes ring = expression_head(3, 1, 0);
  ring.append(state_head(1, 0, 0, 1)).append(transition(kNodeLiteral, 0, 2));
  ring.append(state_head(2, 0, 0, 1)).append(transition(kNodeEndAnchor, 0, 3));
  ring.append(state_head(3, 1, 5, 1)).append(transition(kNodeEndAnchor, 0, 2));
  forms.push_back(ring);
  for (size_t i = 0; i < forms.size(); ++i) {
    const std::vector<uint8_t> file = main_file(forms[i], 1);
    ASSERT_EQ(decode_status(file), kCompiledOk) << i;
    // decode_status has released its set by now, so the file is decoded again to get one to
    // search.
    CompiledContents c;
    ASSERT_EQ(decode_compiled_file(file.data() + 1, file.size() - 1, &c, nullptr), kCompiledOk);
    const uint8_t text[] = "xa";
    MatchRecord* m = match_string(c.search_set, 1, 0, 0, text, text, 0);
    ASSERT_NE(m, nullptr) << i;
    // In "xa" the 'x' is passed over and 'a' at offset 1 is the match. The anchors add nothing to
    // its length.
    EXPECT_EQ(m->match_start, 1u) << i;
    EXPECT_EQ(m->match_length, 1u) << i;
    release_pattern_set(c.search_set);
  }
}

TEST(CompiledHostile, LongestStringIsAccepted) {
  Bytes f;
  f.u8(0).append(file_prefix(1, {std::string(4095, 'c')})).u32(0);
  f.append(machine_form(4, 2, ab_b_records())).append(file_suffix(2));
  EXPECT_EQ(decode_status(f.b), kCompiledOk);
}

TEST(CompiledHostile, DeepMachineReadsWithoutRecursion) {
  // One keyword of 300,000 bytes: a chain far deeper than any call stack.
  const uint32_t n = 300000;
  Bytes b;
  // Two patterns are declared although only the last node ends a keyword; see MachineOfOnePattern
  // for a count of 1.
  b.u8(1).u32(2).u32(0).u8(2).u32(n + 1).u32(2);
  for (uint32_t i = 0; i <= n; ++i) {
    bool last = i == n;
    // All failure links go to the root. For a run of equal bytes that is not the longest suffix,
    // but it is shallower than every other node, which is what the reader asks for.
    b.u32(i).u32(last ? 1 : 0).u32(last ? 1 : 0).u32(last ? 0 : 1).zeros(4).u32(0);
    if (!last) b.u8('a').zeros(3).u32(i + 1);
  }
  std::vector<uint8_t> file = main_file(b, 2);
  CompiledContents c;
  ASSERT_EQ(decode_compiled_file(file.data() + 1, file.size() - 1, &c, nullptr), kCompiledOk);
  const KeywordMachine& m = *c.search_set->keyword_set->machine;
  ASSERT_EQ(m.nodes.size(), n + 1u);
  EXPECT_EQ(m.nodes[n]->depth, n);
  EXPECT_EQ(m.nodes[n]->expression_number, 1u);
  EXPECT_EQ(m.nodes[n - 1]->edges[0].child, m.nodes[n]);
  // Releasing the 300,001 nodes belongs to the test too, since a release that recursed down the
  // chain could exhaust the stack.
  release_pattern_set(c.search_set);
}

// A file with every section filled: comments, a terminator machine, an
// expression set with tags, defaults and a replacement table.
std::vector<uint8_t> rich_file(size_t* terminator_begin, size_t* terminator_end) {
  // The two outputs bound the terminator section as a half-open range: the first is the offset of
  // its count word, the second the offset just past its last byte.
  Bytes f;
  f.u8(0).append(file_prefix(2, {"comment one", "two"}));
  *terminator_begin = f.b.size();
  f.u32(2).append(machine_form(4, 2, ab_b_records()));
  *terminator_end = f.b.size();
  Bytes es = expression_head(3, 2, 1);
  es.append(state_head(1, 0, 0, 2));
  // Announces one start list and one end list. They follow in that order: code 33 alone, then 33
  // and 34, both for index 0.
  es.append(transition(kNodeLiteral, 0, 2, 1, 0, 1)).u8(0).u32(1).u8(33).u8(0).u32(2).u8(33).u8(34);
  es.append(transition(kNodeClass, 3, 3)).u32(3).raw("abc");
  es.append(state_head(2, 1, 7, 2));
  // Shares the text "abc" of state 1, transition 2.
  es.append(transition(kNodeMatchedClass, 0, 3)).u32(1).u32(2);
  // Names state 2, position 2, which is its own place. The tests below expect this to be accepted,
  // unlike the reference to a later transition in ReferenceForward.
  es.append(transition(kNodeNegatedClass, 0, 2)).u32(2).u32(2);
  es.append(state_head(3, 2, 8, 0));
  // One table for each of the two expressions: two codes for the first, none for the second.
  es.u8(2).u8(33).u8(34).u8(0);
  f.append(es).u32(kEngineAutomaton).str("{_filename_}.x");
  f.u32(1).str("dflt").u32(2);
  // The entries carry the expression numbers 7 and 8 that states 2 and 3 report. The first uses
  // default 1 and the second uses none.
  f.u32(7).u32(1).u32(0).str("new").u32(8).u32(0).u32(2).str("");
  return f.b;
}

TEST(CompiledHostile, TruncationAtEveryOffsetReportsItsSection) {
  size_t t0, t1;
  std::vector<uint8_t> file = rich_file(&t0, &t1);
  ASSERT_EQ(decode_status(file), kCompiledOk);
  for (size_t len = 1; len < file.size(); ++len) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len));
    // A cut at t0 leaves nothing of the terminator section, count word included, and is charged to
    // it. A cut at t1 leaves it whole, so the main set is what is lacking. Cuts in the header or
    // the comments also count as main.
    int want = len >= t0 && len < t1 ? kCompiledBadTerminators : kCompiledBadMain;
    EXPECT_EQ(decode_status(cut), want) << "cut to " << len << " bytes";
  }
}

TEST(CompiledHostile, EveryBitFlipIsReadSafelyOrRejected) {
  size_t t0, t1;
  std::vector<uint8_t> file = rich_file(&t0, &t1);
  size_t accepted = 0, rejected = 0;
  // Starts at 1 because the decoder is not given the kind byte, so a flip there would change
  // nothing.
  for (size_t i = 1; i < file.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> f = file;
      f[i] ^= static_cast<uint8_t>(1u << bit);
      int status = decode_status(f);  // checks every accepted set is usable
      EXPECT_TRUE(status == kCompiledOk || status == kCompiledBadMain ||
                  status == kCompiledBadTerminators)
          << "byte " << i << " bit " << bit;
      (status == kCompiledOk ? accepted : rejected) += 1;
      // Any change to the first 44 header bytes or the format words is caught.
      if (i <= 44 || (i >= 46 && i < 54)) {
        EXPECT_EQ(status, kCompiledBadMain) << "byte " << i << " bit " << bit;
      }
    }
  // Flips of insignificant bytes, texts and numbers are accepted; flips of
  // structure are not: both outcomes occur.
  EXPECT_GT(accepted, 0u);
  EXPECT_GT(rejected, 0u);
}

// ------------------------------------------------- through the whole reader

class CompiledEnd : public CompiledFileTest {
 protected:
  std::string store(const std::vector<uint8_t>& bytes) {
    std::string p = path("damaged");
    // The name is the same on each call, so a later file replaces the earlier one.
    put_file(p, bytes);
    return p;
  }
};

// The report goes to standard output; in the child it is sent to standard
// error, where the death test can see it.
void read_reporting_to_stderr(const std::string& p) {
  ::dup2(2, 1);
  // Must end the process. If it returned, EXPECT_EXIT would fail. Descriptor 1 has to be
  // redirected first, because the report is written during this call.
  read_compiled_file(open_after_kind_byte(p));
}

TEST_F(CompiledEnd, HeaderDifferingInAnyOfItsFirst44BytesEnds202) {
  std::vector<uint8_t> good = main_file(machine_form(4, 2, ab_b_records()), 2);
  for (size_t i = 1; i <= 44; ++i) {
    std::vector<uint8_t> f = good;
    // The write must really change the byte. Zero does so for the first 43 bytes; the last one
    // gets 'x' instead.
    f[i] = i == 44 ? 'x' : 0;
    std::string p = store(f);
    EXPECT_EXIT(read_reporting_to_stderr(p), ::testing::ExitedWithCode(202), kReport)
        << "header byte " << i;
  }
}

TEST_F(CompiledEnd, FormatWordsOtherThanOneAndZeroEnd202) {
  std::vector<uint8_t> good = main_file(machine_form(4, 2, ab_b_records()), 2);
  // The words at 46 and 50 are stored low byte first and must be 1 and 0. Offset 53 is the top
  // byte of the second word, so the check must cover all four bytes.
  for (auto [offset, value] : {std::pair<size_t, uint8_t>{46, 2}, {46, 0}, {50, 1}, {53, 0x80}}) {
    std::vector<uint8_t> f = good;
    f[offset] = value;
    std::string p = store(f);
    EXPECT_EXIT(read_reporting_to_stderr(p), ::testing::ExitedWithCode(202), kReport)
        << "offset " << offset;
  }
}

TEST_F(CompiledEnd, DamagedTerminatorSectionEnds201) {
  std::string p = store(terminator_file(machine_form(4, 2, with_cycle())));
  EXPECT_EXIT(read_reporting_to_stderr(p), ::testing::ExitedWithCode(201), kReport);
}

TEST_F(CompiledEnd, BadMainKindEnds202) {
  std::string p = store(main_file(Bytes().u8(7), 1));
  EXPECT_EXIT(read_reporting_to_stderr(p), ::testing::ExitedWithCode(202), kReport);
}

TEST_F(CompiledEnd, CommentsBeforeTheDamageArePrintedFirst) {
  Bytes f;
  // The main set has the unknown kind 9, which is reached only after the comment. The pattern
  // wants "seen" on the line before the report.
  f.u8(0).append(file_prefix(1, {"seen"})).u32(0).u8(9);
  std::string p = store(f.b);
  EXPECT_EXIT(read_reporting_to_stderr(p), ::testing::ExitedWithCode(202),
              "seen\r?\nCorrupted Internal Form Expression File");
}

TEST_F(CompiledEnd, TruncationAtEveryOffsetEndsTheRunWithItsStatus) {
  size_t t0, t1;
  std::vector<uint8_t> file = rich_file(&t0, &t1);
  std::string p = path("cut");
  for (size_t len = 1; len < file.size(); ++len) {
    // The file is rewritten before each fork, and the child is waited for before the next round,
    // so no child sees a file change under it.
    put_file(p, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len)));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only the exit status counts here, so the report is discarded.
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      read_compiled_file(open_after_kind_byte(p));
      ::_exit(0);  // the reader returned: not what a cut file may do
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The same half-open range as in the test of the decoder, now seen as the exit status of the
    // process.
    int want = len >= t0 && len < t1 ? 201 : 202;
    // A crash shows up as a signal rather than an exit, and WTERMSIG has a meaning only in that
    // case.
    ASSERT_TRUE(WIFEXITED(status)) << "cut to " << len << ": signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), want) << "cut to " << len;
  }
}

}  // namespace
}  // namespace vornik::test
