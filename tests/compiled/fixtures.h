// Hand-built pattern sets and a byte builder for the compiled-file tests.
//
// The sets are built the way the compilers lay them out (state numbers in
// creation order, node numbers in creation order with the root 0), so that
// writing and reading them can be checked without the compilers. The byte
// builder writes fields exactly as the file layout prescribes, independently
// of the code under test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/search_types.h"
#include "keyword/keyword_set.h"
#include "match/dispatch.h"
#include "regex/expression_set.h"

namespace vornik::test {

class Bytes {
 public:
  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  Bytes& raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& str(const std::string& s) { return u32(static_cast<uint32_t>(s.size())).raw(s); }
  Bytes& append(const Bytes& o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
  std::vector<uint8_t> b;
};

// Fields 2 to 6 and the comments, as they follow the file-kind byte.
inline Bytes file_prefix(uint32_t pattern_count, const std::vector<std::string>& comments) {
  Bytes out;
  out.raw("Compiled Vornik OS/2 Expression File (Tags)").u8(0).u8(0);
  out.u32(1).u32(0).u32(pattern_count).u32(static_cast<uint32_t>(comments.size()));
  for (const auto& c : comments) out.str(c);
  return out;
}

// Fields 13 to 18 with the default mask, no defaults and no table.
inline Bytes file_suffix(uint32_t engine_type) {
  Bytes out;
  out.u32(engine_type).str("{_filename_}.rpl").u32(0).u32(0);
  return out;
}

// The skip table rule of single keywords longer than 3 bytes.
inline std::vector<uint32_t> skip_table_for(const std::string& k) {
  const uint32_t m = static_cast<uint32_t>(k.size());
  std::vector<uint32_t> t(256, m + 1);
  for (uint32_t j = 0; j < m; ++j) t[static_cast<uint8_t>(k[j])] = m - j;
  return t;
}

inline PatternSet* single_keyword_set(const std::string& text, uint32_t expression_number) {
  auto* ks = new KeywordSet;
  ks->pattern_count = 1;
  ks->single = new SingleKeyword;
  ks->single->text = text;
  ks->single->length = static_cast<uint32_t>(text.size());
  ks->single->expression_number = expression_number;
  if (text.size() > 3) ks->single->skip_table = skip_table_for(text);
  auto* ps = new PatternSet;
  ps->kind = kKindKeyword;
  ps->keyword_set = ks;
  choose_engine_type(ps);
  return ps;
}

struct NodeShape {
  uint32_t parent;  // node number of the parent (ignored for the root)
  uint8_t byte;     // byte of the edge from the parent
  uint32_t sequence_number;
  uint32_t expression_number;
  uint32_t failure;
};

// Nodes listed in creation order (index = node number, 0 = root); each
// node's edge is appended to its parent in that order.
inline KeywordMachine* machine_of(const std::vector<NodeShape>& shape, uint32_t pattern_count) {
  auto* m = new KeywordMachine;
  m->pattern_count = pattern_count;
  for (uint32_t i = 0; i < shape.size(); ++i) {
    auto* n = new KeywordNode;
    n->node_number = i;
    n->sequence_number = shape[i].sequence_number;
    n->expression_number = shape[i].expression_number;
    m->nodes.push_back(n);
  }
  m->root = m->nodes[0];
  for (uint32_t i = 1; i < shape.size(); ++i) {
    KeywordNode* parent = m->nodes[shape[i].parent];
    parent->edges.push_back({shape[i].byte, m->nodes[i]});
    m->nodes[i]->depth = parent->depth + 1;
  }
  for (uint32_t i = 0; i < shape.size(); ++i) m->nodes[i]->failure_link = m->nodes[shape[i].failure];
  return m;
}

// The machine of the keywords 'ab' (sequence 1, expression 10) and 'b'
// (sequence 2, expression 20): root 0, 'a' 1, 'ab' 2, 'b' 3.
inline std::vector<NodeShape> ab_b_nodes() {
  return {{0, 0, 0, 0, 0}, {0, 'a', 0, 0, 0}, {1, 'b', 1, 10, 3}, {0, 'b', 2, 20, 0}};
}

inline PatternSet* keyword_machine_set(const std::vector<NodeShape>& shape, uint32_t patterns) {
  auto* ks = new KeywordSet;
  ks->pattern_count = patterns;
  ks->machine = machine_of(shape, patterns);
  auto* ps = new PatternSet;
  ps->kind = kKindKeyword;
  ps->keyword_set = ks;
  choose_engine_type(ps);
  return ps;
}

inline void add_keyword_tags(KeywordSet* ks) {
  ks->has_tag_tables = true;
  ks->tag_tables.resize(ks->pattern_count);
  ks->has_tags.assign(ks->pattern_count, 0);
  // Pattern 1 declared '(a)b': tag 1.1 at offset 0, length 1.
  ks->tag_tables[0].tag_count = 1;
  ks->tag_tables[0].level_masks[0] = 1;
  ks->tag_tables[0].entries.push_back({33, 0, 1});
  ks->has_tags[0] = 1;
}

// Builds expression sets state by state; the reference `add` returns is
// valid until the next transition of the same state is added.
class ExpressionBuilder {
 public:
  explicit ExpressionBuilder(int32_t expressions) {
    set_ = new ExpressionSet;
    set_->expression_count = expressions;
  }
  const std::string* text(const std::string& s) {
    set_->class_texts.push_back(std::make_unique<std::string>(s));
    return set_->class_texts.back().get();
  }
  // Tag list of expression `index` with the given codes.
  const TagList* tags(uint32_t index, std::vector<uint8_t> codes) {
    auto list = std::make_unique<TagList>();
    std::vector<uint8_t> idx;
    for (uint32_t v = index; v; v >>= 8) idx.insert(idx.begin(), static_cast<uint8_t>(v));
    list->push_back(static_cast<uint8_t>(idx.size()));
    list->insert(list->end(), idx.begin(), idx.end());
    list->insert(list->end(), codes.begin(), codes.end());
    list->push_back(0);
    set_->tag_lists.push_back(std::move(list));
    return set_->tag_lists.back().get();
  }
  State& state(uint32_t sequence = 0, uint32_t expression = 0, uint32_t look_ahead = 0) {
    State& s = set_->states.emplace_back();
    s.number = static_cast<uint32_t>(set_->states.size());
    s.sequence_number = sequence;
    s.expression_number = expression;
    s.look_ahead = look_ahead;
    return s;
  }
  Transition& add(uint32_t from, uint32_t kind, uint32_t to, uint8_t literal = 0,
                  const std::string* cls = nullptr) {
    auto& list = set_->states[from - 1].transitions;
    Transition& t = list.emplace_back();
    t.kind = kind;
    t.literal = literal;
    t.class_text = cls;
    pending_.push_back({from, list.size() - 1, to});
    return t;
  }
  void tag_tables(std::vector<std::vector<uint8_t>> codes) {
    set_->tags_used = 1;
    set_->has_tag_tables = true;
    for (auto& c : codes) {
      TagTable t;
      t.tag_count = static_cast<uint32_t>(c.size());
      for (uint8_t code : c) t.entries.push_back({code, 0, 0});
      set_->tag_tables.push_back(t);
    }
  }
  PatternSet* finish(uint8_t anchored = 0) {
    for (const Pending& p : pending_)
      set_->states[p.from - 1].transitions[p.index].target = &set_->states[p.to - 1];
    set_->anchored = anchored;
    auto* ps = new PatternSet;
    ps->kind = kKindRegex;
    ps->expression_set = set_;
    choose_engine_type(ps);
    return ps;
  }

 private:
  ExpressionSet* set_;
  struct Pending {
    uint32_t from;
    size_t index;
    uint32_t to;
  };
  std::vector<Pending> pending_;  // targets, set once every state exists
};

// Two expressions (numbers 5 and 6) with tags, shared and equal class
// texts, an empty class text and a look-ahead state:
//   state 1: 'a' -> 2 (start 1.1, follow end 1.1), [xy] -> 4
//   state 2: [xy] (an equal text of its own) -> 3, empty negated class -> 4,
//            matched class [xy] -> 3 (end 1.1 twice)
//   state 3 accepts sequence 1; state 4 accepts sequence 2, look-ahead.
// The [xy] of state 1 carries a stray literal byte, which is not stored.
inline PatternSet* sample_expression_set() {
  ExpressionBuilder b(2);
  const std::string* xy = b.text("xy");
  const std::string* xy2 = b.text("xy");  // equal text of another graph node
  const std::string* empty = b.text("");
  const TagList* start = b.tags(0, {33});
  const TagList* end = b.tags(0, {33});
  b.state();
  b.state();
  b.state(1, 5);
  b.state(2, 6, 1);
  Transition& a = b.add(1, kNodeLiteral, 2, 'a');
  a.start_tags.push_back(start);
  a.follow_end_tags.push_back(end);
  b.add(1, kNodeClass, 4, 'q', xy);
  b.add(2, kNodeClass, 3, 0, xy2);
  b.add(2, kNodeNegatedClass, 4, 0, empty);
  Transition& m = b.add(2, kNodeMatchedClass, 3, 0, xy);
  m.end_tags.push_back(end);
  m.end_tags.push_back(end);
  b.tag_tables({{33}, {}});
  return b.finish();
}

}  // namespace vornik::test
