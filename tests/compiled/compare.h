// Field-by-field comparison of pattern sets, for round trips through a
// compiled expression file. Pointers are compared by what they lead to
// (state numbers, node numbers, texts), never by address.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/search_types.h"
#include "keyword/keyword_set.h"
#include "regex/expression_set.h"

namespace vornik::test {

// Checks that a pattern set b, read back from a compiled file, equals the set a it was written
// from. expect_same_pattern_set compares the outer fields and hands each half to its own function;
// both halves use the tag table check. Sizes and null pointers are asserted before anything is
// indexed or followed. A failed ASSERT leaves only the function it stands in, so the caller goes
// on comparing. The arguments are not interchangeable: several checks concern b alone.
inline void expect_same_tag_table(const TagTable& a, const TagTable& b, bool with_positions) {
  EXPECT_EQ(a.tag_count, b.tag_count);
  ASSERT_EQ(a.entries.size(), b.entries.size());
  for (size_t i = 0; i < a.entries.size(); ++i) {
    EXPECT_EQ(a.entries[i].code, b.entries[i].code) << "entry " << i;
    if (with_positions) {
      EXPECT_EQ(a.entries[i].start_offset, b.entries[i].start_offset) << "entry " << i;
      EXPECT_EQ(a.entries[i].length, b.entries[i].length) << "entry " << i;
    }
  }
  // Offsets, lengths and masks count for keyword sets only; the expression set check passes false
  // and wants the masks of b to be zero instead.
  if (with_positions) {
    for (int l = 0; l < 8; ++l) EXPECT_EQ(a.level_masks[l], b.level_masks[l]) << "mask " << l;
  }
}

inline void expect_same_keyword_set(const KeywordSet& a, const KeywordSet& b) {
  EXPECT_EQ(a.pattern_count, b.pattern_count);
  EXPECT_EQ(a.has_tag_tables, b.has_tag_tables);
  ASSERT_EQ(a.tag_tables.size(), b.tag_tables.size());
  for (size_t i = 0; i < a.tag_tables.size(); ++i) {
    SCOPED_TRACE("tag table " + std::to_string(i));
    expect_same_tag_table(a.tag_tables[i], b.tag_tables[i], true);
  }
  EXPECT_EQ(a.has_tags, b.has_tags);
  // Requires both or neither, so that testing a alone is enough before both are dereferenced.
  ASSERT_EQ(a.single == nullptr, b.single == nullptr);
  if (a.single) {
    EXPECT_EQ(a.single->text, b.single->text);
    EXPECT_EQ(a.single->length, b.single->length);
    EXPECT_EQ(a.single->expression_number, b.single->expression_number);
    EXPECT_EQ(a.single->skip_table, b.single->skip_table);
  }
  ASSERT_EQ(a.machine == nullptr, b.machine == nullptr);
  // A set without a machine is done here; the assertion above has shown that b has none either.
  if (!a.machine) return;
  const KeywordMachine& ma = *a.machine;
  const KeywordMachine& mb = *b.machine;
  EXPECT_EQ(ma.pattern_count, mb.pattern_count);
  ASSERT_EQ(ma.nodes.size(), mb.nodes.size());
  ASSERT_NE(mb.root, nullptr);
  // The root must be node 0 itself, not an equal node held elsewhere.
  EXPECT_EQ(mb.root, mb.nodes[0]);
  for (size_t i = 0; i < ma.nodes.size(); ++i) {
    SCOPED_TRACE("node " + std::to_string(i));
    const KeywordNode& na = *ma.nodes[i];
    const KeywordNode& nb = *mb.nodes[i];
    // Numbers stand in for pointers below, so each must equal the node's index in b.
    EXPECT_EQ(nb.node_number, i);
    EXPECT_EQ(na.sequence_number, nb.sequence_number);
    EXPECT_EQ(na.expression_number, nb.expression_number);
    EXPECT_EQ(na.depth, nb.depth);
    ASSERT_NE(nb.failure_link, nullptr);
    // With the keywords 'ab' and 'b' as nodes 2 and 3, node 2 must fail to node 3 in both
    // machines. The links of a are followed unchecked, so each of its nodes needs one, the root
    // included.
    EXPECT_EQ(na.failure_link->node_number, nb.failure_link->node_number);
    ASSERT_EQ(na.edges.size(), nb.edges.size());
    for (size_t e = 0; e < na.edges.size(); ++e) {
      EXPECT_EQ(na.edges[e].byte, nb.edges[e].byte);
      ASSERT_NE(nb.edges[e].child, nullptr);
      EXPECT_EQ(na.edges[e].child->node_number, nb.edges[e].child->node_number);
      // The child is the machine's node of that number, not a copy.
      EXPECT_EQ(nb.edges[e].child, mb.nodes[nb.edges[e].child->node_number]);
    }
  }
}

// Compares the lists by content and in order. Repeats count: an end tag listed twice must come
// back twice.
inline void expect_same_lists(const std::vector<const TagList*>& a,
                              const std::vector<const TagList*>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(*a[i], *b[i]) << "tag list " << i;
}

inline void expect_same_expression_set(const ExpressionSet& a, const ExpressionSet& b) {
  EXPECT_EQ(a.expression_count, b.expression_count);
  EXPECT_EQ(a.tags_used, b.tags_used);
  EXPECT_EQ(a.anchored, b.anchored);
  EXPECT_EQ(a.has_tag_tables, b.has_tag_tables);
  ASSERT_EQ(a.tag_tables.size(), b.tag_tables.size());
  for (size_t i = 0; i < a.tag_tables.size(); ++i) {
    SCOPED_TRACE("tag table " + std::to_string(i));
    expect_same_tag_table(a.tag_tables[i], b.tag_tables[i], false);
    // Masks are not compared with a here: b must hold zeros whatever a has.
    for (uint32_t m : b.tag_tables[i].level_masks) EXPECT_EQ(m, 0u);
  }
  ASSERT_EQ(a.states.size(), b.states.size());
  for (size_t s = 0; s < a.states.size(); ++s) {
    SCOPED_TRACE("state " + std::to_string(s + 1));
    const State& sa = a.states[s];
    const State& sb = b.states[s];
    EXPECT_EQ(sa.number, sb.number);
    EXPECT_EQ(sa.sequence_number, sb.sequence_number);
    EXPECT_EQ(sa.expression_number, sb.expression_number);
    EXPECT_EQ(sa.look_ahead, sb.look_ahead);
    ASSERT_EQ(sa.transitions.size(), sb.transitions.size());
    for (size_t t = 0; t < sa.transitions.size(); ++t) {
      SCOPED_TRACE("transition " + std::to_string(t + 1));
      const Transition& ta = sa.transitions[t];
      const Transition& tb = sb.transitions[t];
      EXPECT_EQ(ta.kind, tb.kind);
      // Only a literal transition keeps its byte. A class transition that carries a stray 'q' in a
      // must have 0 in b.
      EXPECT_EQ(tb.literal, ta.kind == kNodeLiteral ? ta.literal : 0);
      // A null text differs from an empty one: an empty negated class must come back with a text
      // of length zero.
      ASSERT_EQ(ta.class_text == nullptr, tb.class_text == nullptr);
      if (ta.class_text) {
        EXPECT_EQ(*ta.class_text, *tb.class_text);
      }
      // Looks at b alone: a set just read has no folded text yet, whatever a holds.
      EXPECT_EQ(tb.folded_class_text, nullptr);
      ASSERT_NE(tb.target, nullptr);
      EXPECT_EQ(ta.target->number, tb.target->number);
      // State numbers start at 1, so a target numbered 3 must be the address of b.states[2]. An
      // equal state elsewhere, or one still inside a, fails.
      EXPECT_EQ(tb.target, &b.states[tb.target->number - 1]);
      expect_same_lists(ta.start_tags, tb.start_tags);
      expect_same_lists(ta.follow_end_tags, tb.follow_end_tags);
      expect_same_lists(ta.end_tags, tb.end_tags);
    }
  }
}

// Entry point for a whole set. If both halves are null on both sides, only the kind and engine
// type are compared.
inline void expect_same_pattern_set(const PatternSet& a, const PatternSet& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.engine_type, b.engine_type);
  ASSERT_EQ(a.keyword_set == nullptr, b.keyword_set == nullptr);
  ASSERT_EQ(a.expression_set == nullptr, b.expression_set == nullptr);
  if (a.keyword_set) expect_same_keyword_set(*a.keyword_set, *b.keyword_set);
  if (a.expression_set) expect_same_expression_set(*a.expression_set, *b.expression_set);
}

}  // namespace vornik::test
