// Encoding and decoding of compiled expression files (see compiled_format.h).
//
// Every field is written and read one byte at a time in little-endian order,
// so a file is the same whatever host wrote it. Decoding validates exactly
// what a search would otherwise trust blindly: targets, failure links, skip
// distances, tag codes and the numbers that index tag tables, defaults and
// replacement entries.
#include "compiled/compiled_format.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/work_text.h"
#include "keyword/keyword_set.h"
#include "match/dispatch.h"
#include "regex/expression_set.h"

namespace vornik {

const char kCompiledHeader[] = "Compiled Vornik OS/2 Expression File (Tags)";

namespace {

constexpr size_t kHeaderChars = 43;
constexpr size_t kMaxString = kWorkTextSize - 1;  // what a work text holds
constexpr uint8_t kFormExpressionSet = 0;
constexpr uint8_t kFormKeywordSet = 1;
constexpr uint8_t kKeywordSingle = 1;
constexpr uint8_t kKeywordMachine = 2;

bool is_class_kind(uint32_t kind) {
  return kind == kNodeClass || kind == kNodeNegatedClass || kind == kNodeMatchedClass;
}

bool is_transition_kind(uint32_t kind) {
  switch (kind) {
    case kNodeLiteral:
    case kNodeAny:
    case kNodeClass:
    case kNodeNegatedClass:
    case kNodeMatchedClass:
    case kNodeStartAnchor:
    case kNodeEndAnchor:
      return true;
    default:
      return false;
  }
}

// A code the automaton can apply: level 1..7 and count 1..31 (the matcher
// indexes its level masks with them).
bool is_tracked_code(uint8_t code) { return code / 32 >= 1 && code % 32 >= 1; }

// ---------------------------------------------------------------- writing

class ByteSink {
 public:
  void u8(uint8_t v) { bytes_.push_back(v); }
  void u32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    bytes_.insert(bytes_.end(), b, b + 4);
  }
  void zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void str(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    raw(s.data(), s.size());
  }
  // Room for `n` more bytes, so that a large file is not copied and
  // touched again each time its buffer doubles.
  void reserve(size_t n) { bytes_.reserve(bytes_.size() + n); }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Keyword tag entries beyond what the 8-bit count can say are thinned to the
// tags a lookup can ever report, so the count and the entries stay in step.
std::vector<const TagEntry*> storable_entries(const TagTable& table) {
  std::vector<const TagEntry*> out;
  for (const TagEntry& e : table.entries) out.push_back(&e);
  if (out.size() > 255) {
    std::vector<const TagEntry*> tracked;
    for (const TagEntry* e : out)
      if (is_tracked_code(e->code) && tracked.size() < 255) tracked.push_back(e);
    out = std::move(tracked);
  }
  return out;
}

std::vector<uint8_t> storable_codes(const TagTable& table) {
  std::vector<uint8_t> codes;
  for (const TagEntry& e : table.entries) codes.push_back(e.code);
  if (codes.size() > 255) {
    std::vector<uint8_t> tracked;
    for (uint8_t c : codes)
      if (is_tracked_code(c) && tracked.size() < 255) tracked.push_back(c);
    codes = std::move(tracked);
  }
  return codes;
}

void write_keyword_machine(ByteSink& out, const KeywordMachine& machine) {
  // Count first: the node count precedes the records.
  uint32_t count = 0;
  std::vector<const KeywordNode*> stack;
  if (machine.root) stack.push_back(machine.root);
  while (!stack.empty()) {
    const KeywordNode* n = stack.back();
    stack.pop_back();
    ++count;
    for (const KeywordEdge& e : n->edges)
      if (e.child) stack.push_back(e.child);
  }
  out.u32(count);
  out.u32(machine.pattern_count);
  // Pre-order: a node and its edges, then its children's subtrees in edge
  // order (pushed in reverse so the first edge is taken first).
  if (machine.root) stack.push_back(machine.root);
  while (!stack.empty()) {
    const KeywordNode* n = stack.back();
    stack.pop_back();
    uint32_t edges = 0;
    for (const KeywordEdge& e : n->edges)
      if (e.child) ++edges;
    out.u32(n->node_number);
    out.u32(n->sequence_number);
    out.u32(n->expression_number);
    out.u32(edges);
    out.zeros(4);
    out.u32(n->failure_link ? n->failure_link->node_number : 0);
    for (const KeywordEdge& e : n->edges) {
      if (!e.child) continue;
      out.u8(e.byte);
      out.zeros(3);
      out.u32(e.child->node_number);
    }
    for (auto it = n->edges.rbegin(); it != n->edges.rend(); ++it)
      if (it->child) stack.push_back(it->child);
  }
}

void write_keyword_set(ByteSink& out, const KeywordSet& set) {
  const uint32_t p = set.pattern_count;
  const bool tags = set.has_tag_tables;
  out.u32(p);
  out.u32(tags ? 1 : 0);
  if (set.single && !set.machine) {
    const SingleKeyword& k = *set.single;
    std::string text = k.text.substr(0, k.length);
    out.u8(kKeywordSingle);
    out.str(text);
    out.u32(k.expression_number);
    if (text.size() > 3)
      for (size_t i = 0; i < 256; ++i) out.u32(i < k.skip_table.size() ? k.skip_table[i] : 0);
  } else {
    out.u8(kKeywordMachine);
    if (set.machine) {
      write_keyword_machine(out, *set.machine);
    } else {
      out.u32(0);
      out.u32(0);
    }
  }
  if (!tags) return;
  static const TagTable kEmpty;
  for (uint32_t i = 0; i < p; ++i) {
    const TagTable& t = i < set.tag_tables.size() ? set.tag_tables[i] : kEmpty;
    for (uint32_t m : t.level_masks) out.u32(m);
    std::vector<const TagEntry*> entries = storable_entries(t);
    out.u8(static_cast<uint8_t>(entries.size()));
    for (const TagEntry* e : entries) {
      out.u8(e->code);
      out.zeros(3);
      out.u32(e->start_offset);
      out.u32(e->length);
    }
  }
  for (uint32_t i = 0; i < p; ++i) out.u8(i < set.has_tags.size() ? set.has_tags[i] : 0);
}

void write_tag_lists(ByteSink& out, const std::vector<const TagList*>& lists) {
  for (const TagList* list : lists) {
    if (!list) continue;
    size_t size = list->size();
    size_t n = size ? (*list)[0] : 0;
    if (n > size - (size ? 1 : 0)) n = size ? size - 1 : 0;
    size_t codes_begin = 1 + n;
    size_t codes_end = size;
    if (codes_end > codes_begin && (*list)[codes_end - 1] == 0) --codes_end;
    if (codes_begin > codes_end) codes_begin = codes_end;
    out.u8(static_cast<uint8_t>(n));
    if (n) out.raw(list->data() + 1, n);
    out.u32(static_cast<uint32_t>(codes_end - codes_begin));
    out.raw(list->data() + codes_begin, codes_end - codes_begin);
  }
}

uint32_t list_count(const std::vector<const TagList*>& lists) {
  uint32_t n = 0;
  for (const TagList* l : lists)
    if (l) ++n;
  return n;
}

void write_expression_set(ByteSink& out, const ExpressionSet& set) {
  out.u32(static_cast<uint32_t>(set.states.size()));
  out.u32(static_cast<uint32_t>(set.expression_count));
  const bool tags = set.tags_used != 0;
  out.u32(tags ? 1 : 0);
  out.u8(set.anchored);
  // The first transition (state order, then transition order) that carried
  // each class text; later equal texts refer to it.
  // Keyed by view: the texts belong to the set, which outlives the writer.
  std::unordered_map<std::string_view, std::pair<uint32_t, uint32_t>> first_seen;
  for (const State& s : set.states) {
    out.u32(s.number);
    out.u32(s.sequence_number);
    out.u32(s.expression_number);
    out.u32(s.look_ahead);
    out.u32(static_cast<uint32_t>(s.transitions.size()));
    uint32_t position = 0;
    for (const Transition& t : s.transitions) {
      ++position;
      const bool cls = is_class_kind(t.kind);
      const std::string empty;
      const std::string& text = cls && t.class_text ? *t.class_text : empty;
      // An empty class text cannot be told from a reference by its length,
      // so it is stored as a reference to the transition itself.
      std::pair<uint32_t, uint32_t> ref{s.number, position};
      bool stored = false;
      if (cls && !text.empty()) {
        auto [it, fresh] = first_seen.emplace(std::string_view(text), ref);
        stored = fresh;
        ref = it->second;
      }
      out.u32(t.kind);
      out.u8(t.kind == kNodeLiteral ? t.literal : 0);
      out.zeros(3);
      out.u32(stored ? static_cast<uint32_t>(text.size()) : 0);
      out.u32(t.target ? t.target->number : 0);
      out.u32(list_count(t.start_tags));
      out.u32(list_count(t.follow_end_tags));
      out.u32(list_count(t.end_tags));
      write_tag_lists(out, t.start_tags);
      write_tag_lists(out, t.follow_end_tags);
      write_tag_lists(out, t.end_tags);
      if (!cls) continue;
      if (stored) {
        // A string like every other: its own length, then the bytes; the
        // class length in the header says that a text follows at all.
        out.str(text);
      } else {
        out.u32(ref.first);
        out.u32(ref.second);
      }
    }
  }
  if (!tags) return;
  static const TagTable kEmpty;
  for (int32_t i = 0; i < set.expression_count; ++i) {
    const TagTable& t = static_cast<size_t>(i) < set.tag_tables.size() ? set.tag_tables[i] : kEmpty;
    std::vector<uint8_t> codes = storable_codes(t);
    out.u8(static_cast<uint8_t>(codes.size()));
    out.raw(codes.data(), codes.size());
  }
}

// At least the bytes `write_engine_form` writes for the set: every field
// counted at its largest, a class text as if stored in full.
size_t tag_lists_bound(const std::vector<const TagList*>& lists) {
  size_t n = 0;
  for (const TagList* l : lists)
    if (l) n += 5 + l->size();
  return n;
}

size_t engine_form_bound(const PatternSet& set) {
  size_t n = 64;
  if (set.kind == kKindRegex && set.expression_set) {
    const ExpressionSet& e = *set.expression_set;
    for (const State& s : e.states) {
      n += 20;
      for (const Transition& t : s.transitions) {
        n += 28 + tag_lists_bound(t.start_tags) + tag_lists_bound(t.follow_end_tags) +
             tag_lists_bound(t.end_tags);
        if (is_class_kind(t.kind)) n += 8 + (t.class_text ? t.class_text->size() : 0);
      }
    }
    for (const TagTable& t : e.tag_tables) n += 1 + t.entries.size();
    n += static_cast<size_t>(e.expression_count > 0 ? e.expression_count : 0);
  } else if (const KeywordSet* k = set.keyword_set) {
    if (k->single) n += 16 + k->single->text.size() + 4 * 256;
    if (k->machine)
      for (const KeywordNode* node : k->machine->nodes)
        if (node) n += 24 + 8 * node->edges.size();
    for (const TagTable& t : k->tag_tables) n += 33 + 12 * t.entries.size();
    n += k->has_tags.size() + 34 * size_t{k->pattern_count};
  }
  return n;
}

void write_engine_form(ByteSink& out, const PatternSet& set) {
  if (set.kind == kKindRegex && set.expression_set) {
    out.u8(kFormExpressionSet);
    write_expression_set(out, *set.expression_set);
  } else {
    out.u8(kFormKeywordSet);
    static const KeywordSet kEmpty;
    write_keyword_set(out, set.keyword_set ? *set.keyword_set : kEmpty);
  }
}

// ---------------------------------------------------------------- reading

class ByteSource {
 public:
  ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t remaining() const { return size_ - pos_; }
  bool u8(uint8_t* v) {
    if (remaining() < 1) return false;
    *v = data_[pos_++];
    return true;
  }
  bool u32(uint32_t* v) {
    if (remaining() < 4) return false;
    *v = static_cast<uint32_t>(data_[pos_]) | static_cast<uint32_t>(data_[pos_ + 1]) << 8 |
         static_cast<uint32_t>(data_[pos_ + 2]) << 16 | static_cast<uint32_t>(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  bool bytes(size_t n, const uint8_t** p) {
    if (remaining() < n) return false;
    *p = data_ + pos_;
    pos_ += n;
    return true;
  }
  bool skip(size_t n) {
    const uint8_t* ignored;
    return bytes(n, &ignored);
  }
  bool text(size_t n, std::string* s) {
    const uint8_t* p;
    if (n > kMaxString || !bytes(n, &p)) return false;
    s->assign(reinterpret_cast<const char*>(p), n);
    return true;
  }
  bool str(std::string* s) {
    uint32_t n;
    return u32(&n) && text(n, s);
  }
  // True when `count` items of at least `each` bytes can still follow.
  bool can_hold(uint64_t count, uint64_t each) const { return count * each <= remaining(); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Partly read sets are attached to their pattern set at once, so that one
// release frees whatever a damaged file left behind.
struct PatternSetOwner {
  PatternSet* set = nullptr;
  ~PatternSetOwner() {
    if (set) release_pattern_set(set);
  }
  PatternSet* release() { return std::exchange(set, nullptr); }
};

bool read_keyword_machine(ByteSource& in, KeywordMachine** out, uint32_t* max_sequence) {
  uint32_t node_count, pattern_count;
  if (!in.u32(&node_count) || !in.u32(&pattern_count)) return false;
  if (node_count == 0 || !in.can_hold(node_count, 24)) return false;
  std::vector<std::unique_ptr<KeywordNode>> table(node_count);
  std::vector<uint32_t> failure(node_count);
  // Child numbers announced by the edges of the nodes on the stack, in
  // stack order; each frame owns a slice starting at `base`.
  std::vector<uint32_t> announced;
  uint32_t max_seq = 0;

  auto read_node = [&](KeywordNode** node) -> bool {
    uint32_t number, seq, expr, edges, fail;
    if (!in.u32(&number) || !in.u32(&seq) || !in.u32(&expr) || !in.u32(&edges) || !in.skip(4) ||
        !in.u32(&fail))
      return false;
    if (number >= node_count || table[number] || fail >= node_count) return false;
    if (edges > 256 || !in.can_hold(edges, 8)) return false;
    auto n = std::make_unique<KeywordNode>();
    n->node_number = number;
    n->sequence_number = seq;
    n->expression_number = expr;
    n->edges.resize(edges);
    for (KeywordEdge& e : n->edges) {
      uint32_t child;
      if (!in.u8(&e.byte) || !in.skip(3) || !in.u32(&child)) return false;
      announced.push_back(child);
    }
    if (expr != 0 && seq == 0) return false;  // a final node must name its pattern
    if (expr != 0 && seq > max_seq) max_seq = seq;
    failure[number] = fail;
    *node = n.get();
    table[number] = std::move(n);
    return true;
  };

  struct Frame {
    KeywordNode* node;
    size_t next_edge;
    size_t base;
  };
  std::vector<Frame> stack;
  KeywordNode* root;
  if (!read_node(&root) || root->node_number != 0 || failure[0] != 0) return false;
  root->depth = 0;
  stack.push_back({root, 0, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next_edge == f.node->edges.size()) {
      announced.resize(f.base);
      stack.pop_back();
      continue;
    }
    const uint32_t wanted = announced[f.base + f.next_edge];
    KeywordNode* parent = f.node;
    const size_t edge = f.next_edge++;
    const size_t base = announced.size();
    KeywordNode* child;
    if (!read_node(&child) || child->node_number != wanted) return false;
    child->depth = parent->depth + 1;
    parent->edges[edge].child = child;
    stack.push_back({child, 0, base});  // invalidates f
  }
  for (const auto& n : table)
    if (!n) return false;  // fewer nodes in the tree than counted
  // Failure links must lead to a shallower node (the root's to itself), or
  // a search could follow them round a cycle for ever.
  for (uint32_t i = 0; i < node_count; ++i) {
    KeywordNode* target = table[failure[i]].get();
    if (i != 0 && target->depth >= table[i]->depth) return false;
    table[i]->failure_link = target;
  }
  auto* machine = new KeywordMachine;
  machine->pattern_count = pattern_count;
  machine->root = root;
  machine->nodes.reserve(node_count);
  for (auto& n : table) machine->nodes.push_back(n.release());
  *out = machine;
  *max_sequence = max_seq;
  return true;
}

// A keyword's tags are pieces of the keyword: a tagged string reported for a
// match is read from the data at the match start plus the tag's offset, so
// a tag that reaches past the keyword would report bytes that are no part
// of the match, or none that exist. Patterns whose keyword ends at no node
// never match, and their tables are never used.
bool tags_within_keywords(const KeywordSet& set) {
  std::vector<uint64_t> length(set.tag_tables.size(), UINT64_MAX);
  if (set.single) {
    if (!length.empty()) length[0] = set.single->length;
  } else if (set.machine) {
    for (const KeywordNode* n : set.machine->nodes)
      if (n->expression_number != 0 && n->sequence_number - 1 < length.size())
        length[n->sequence_number - 1] = n->depth;
  }
  for (size_t k = 0; k < set.tag_tables.size(); ++k) {
    if (length[k] == UINT64_MAX) continue;
    for (const TagEntry& e : set.tag_tables[k].entries)
      if (e.start_offset > length[k] || e.length > length[k] - e.start_offset) return false;
  }
  return true;
}

bool read_keyword_set(ByteSource& in, KeywordSet& set, uint32_t* max_sequence) {
  uint32_t p, has_tables;
  uint8_t kind;
  if (!in.u32(&p) || !in.u32(&has_tables) || !in.u8(&kind)) return false;
  if (has_tables > 1) return false;
  uint32_t max_seq = 0;
  if (kind == kKeywordSingle) {
    auto k = std::make_unique<SingleKeyword>();
    if (!in.str(&k->text) || !in.u32(&k->expression_number)) return false;
    k->length = static_cast<uint32_t>(k->text.size());
    if (k->length > 3) {
      if (!in.can_hold(256, 4)) return false;
      k->skip_table.resize(256);
      // A shift of 0 would never move the search on; one beyond the window
      // and the byte after it is never built.
      for (uint32_t& s : k->skip_table)
        if (!in.u32(&s) || s == 0 || s > k->length + 1) return false;
    }
    set.single = k.release();
    set.pattern_count = 1;
    max_seq = 1;
  } else if (kind == kKeywordMachine) {
    if (!read_keyword_machine(in, &set.machine, &max_seq)) return false;
    set.pattern_count = set.machine->pattern_count;
  } else {
    return false;
  }
  if (has_tables) {
    // Each table is at least its masks and count; each flag one byte.
    if (!in.can_hold(p, 8 * 4 + 1 + 1)) return false;
    if (max_seq > p) return false;  // a match would find no table of its own
    set.tag_tables.resize(p);
    for (TagTable& t : set.tag_tables) {
      uint8_t count;
      for (uint32_t& m : t.level_masks)
        if (!in.u32(&m)) return false;
      if (!in.u8(&count)) return false;
      t.tag_count = count;
      t.entries.resize(count);
      for (TagEntry& e : t.entries)
        if (!in.u8(&e.code) || !in.skip(3) || !in.u32(&e.start_offset) || !in.u32(&e.length))
          return false;
    }
    set.has_tags.resize(p);
    for (uint8_t& f : set.has_tags)
      if (!in.u8(&f)) return false;
    set.has_tag_tables = true;
    if (!tags_within_keywords(set)) return false;
  }
  *max_sequence = max_seq;
  return true;
}

bool read_tag_lists(ByteSource& in, uint32_t count, uint32_t expression_count, ExpressionSet& set,
                    std::vector<const TagList*>& lists) {
  if (!in.can_hold(count, 1 + 4)) return false;
  lists.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t n;
    const uint8_t* index;
    uint32_t m;
    const uint8_t* codes;
    if (!in.u8(&n) || n > 4 || !in.bytes(n, &index) || !in.u32(&m) || !in.bytes(m, &codes))
      return false;
    uint32_t value = 0;
    for (uint8_t k = 0; k < n; ++k) value = value << 8 | index[k];
    if (value >= expression_count) return false;  // names no expression's tag table
    for (uint32_t k = 0; k < m; ++k)
      if (!is_tracked_code(codes[k])) return false;
    auto list = std::make_unique<TagList>();
    list->reserve(1 + n + m + 1);
    list->push_back(n);
    list->insert(list->end(), index, index + n);
    list->insert(list->end(), codes, codes + m);
    list->push_back(0);
    lists.push_back(list.get());
    set.tag_lists.push_back(std::move(list));
  }
  return true;
}

bool read_expression_set(ByteSource& in, ExpressionSet* set, uint32_t* max_sequence) {
  uint32_t state_count, expression_count, tags_used;
  uint8_t anchored;
  if (!in.u32(&state_count) || !in.u32(&expression_count) || !in.u32(&tags_used) ||
      !in.u8(&anchored))
    return false;
  if (state_count == 0 || !in.can_hold(state_count, 20)) return false;
  if (expression_count > 0x7fffffffu || tags_used > 1) return false;
  set->expression_count = static_cast<int32_t>(expression_count);
  set->tags_used = tags_used;
  set->anchored = anchored;
  std::vector<uint32_t> targets;  // per transition, in reading order
  // The first state of each number, for references and targets.
  std::unordered_map<uint32_t, State*> by_number;
  uint32_t max_seq = 0;
  for (uint32_t si = 0; si < state_count; ++si) {
    uint32_t number, seq, expr, look, tcount;
    if (!in.u32(&number) || !in.u32(&seq) || !in.u32(&expr) || !in.u32(&look) || !in.u32(&tcount))
      return false;
    if (seq > expression_count || (expr != 0 && seq == 0) || !in.can_hold(tcount, 28))
      return false;
    if (expr != 0 && seq > max_seq) max_seq = seq;
    State& s = set->states.emplace_back();
    s.number = number;
    s.sequence_number = seq;
    s.expression_number = expr;
    s.look_ahead = look;
    by_number.emplace(number, &s);
    s.transitions.reserve(tcount);
    for (uint32_t ti = 0; ti < tcount; ++ti) {
      uint32_t kind, class_length, target, c_start, c_follow, c_end;
      uint8_t literal;
      if (!in.u32(&kind) || !in.u8(&literal) || !in.skip(3) || !in.u32(&class_length) ||
          !in.u32(&target) || !in.u32(&c_start) || !in.u32(&c_follow) || !in.u32(&c_end))
        return false;
      if (!is_transition_kind(kind)) return false;
      const bool cls = is_class_kind(kind);
      if (!cls && class_length != 0) return false;
      Transition& t = s.transitions.emplace_back();
      t.kind = kind;
      t.literal = kind == kNodeLiteral ? literal : 0;
      targets.push_back(target);
      if (!read_tag_lists(in, c_start, expression_count, *set, t.start_tags) ||
          !read_tag_lists(in, c_follow, expression_count, *set, t.follow_end_tags) ||
          !read_tag_lists(in, c_end, expression_count, *set, t.end_tags))
        return false;
      if (!cls) continue;
      if (class_length != 0) {
        auto text = std::make_unique<std::string>();
        if (!in.str(text.get()) || text->size() != class_length) return false;
        t.class_text = text.get();
        set->class_texts.push_back(std::move(text));
        continue;
      }
      uint32_t ref_state, ref_position;
      if (!in.u32(&ref_state) || !in.u32(&ref_position)) return false;
      const uint32_t position = ti + 1;
      auto it = by_number.find(ref_state);
      if (it == by_number.end() || ref_position == 0) return false;
      const State& rs = *it->second;
      if (&rs == &s && ref_position == position) {
        // A transition naming itself carries the empty class text.
        auto text = std::make_unique<std::string>();
        t.class_text = text.get();
        set->class_texts.push_back(std::move(text));
        continue;
      }
      // Only transitions already read can be named (in the current state,
      // the ones before this one: the vector holds exactly those and this).
      const size_t available = &rs == &s ? ti : rs.transitions.size();
      if (ref_position > available) return false;
      const Transition& referenced = rs.transitions[ref_position - 1];
      if (!referenced.class_text) return false;
      t.class_text = referenced.class_text;
    }
  }
  size_t k = 0;
  for (State& s : set->states)
    for (Transition& t : s.transitions) {
      auto it = by_number.find(targets[k++]);
      if (it == by_number.end()) return false;
      t.target = it->second;
    }
  if (tags_used) {
    if (!in.can_hold(expression_count, 1)) return false;
    set->tag_tables.resize(expression_count);
    for (TagTable& table : set->tag_tables) {
      uint8_t count;
      const uint8_t* codes;
      if (!in.u8(&count) || !in.bytes(count, &codes)) return false;
      table.tag_count = count;
      table.entries.resize(count);
      for (uint8_t i = 0; i < count; ++i) {
        if (!is_tracked_code(codes[i])) return false;
        table.entries[i].code = codes[i];
      }
    }
    set->has_tag_tables = true;
  }
  *max_sequence = max_seq;
  return true;
}

// Reads a kind byte and the engine form that follows into a pattern set
// whose engine type is chosen from what was read.
bool read_engine_form(ByteSource& in, PatternSetOwner* owner, uint32_t* max_sequence) {
  uint8_t form;
  if (!in.u8(&form)) return false;
  owner->set = new PatternSet;
  PatternSet& ps = *owner->set;
  if (form == kFormExpressionSet) {
    ps.kind = kKindRegex;
    ps.expression_set = new ExpressionSet;
    if (!read_expression_set(in, ps.expression_set, max_sequence)) return false;
  } else if (form == kFormKeywordSet) {
    ps.kind = kKindKeyword;
    ps.keyword_set = new KeywordSet;
    if (!read_keyword_set(in, *ps.keyword_set, max_sequence)) return false;
  } else {
    return false;
  }
  choose_engine_type(&ps);
  // The chosen engine must find the object it searches with.
  switch (ps.engine_type) {
    case kEngineAutomaton: return ps.expression_set != nullptr;
    case kEngineMultiKeyword: return ps.keyword_set->machine != nullptr;
    case kEngineShortKeyword:
    case kEngineLongKeyword: return ps.keyword_set->single != nullptr;
    default: return false;
  }
}

int decode(ByteSource& in, CompiledContents* out, void (*on_comment)(const std::string&)) {
  const uint8_t* header;
  if (!in.bytes(kHeaderChars + 2, &header) ||
      std::memcmp(header, kCompiledHeader, kHeaderChars + 1) != 0)
    return kCompiledBadMain;
  uint32_t format, format2, comment_count;
  if (!in.u32(&format) || !in.u32(&format2) || format != 1 || format2 != 0) return kCompiledBadMain;
  if (!in.u32(&out->pattern_count) || !in.u32(&comment_count)) return kCompiledBadMain;
  if (!in.can_hold(comment_count, 4)) return kCompiledBadMain;
  out->comments.reserve(comment_count);
  for (uint32_t i = 0; i < comment_count; ++i) {
    std::string text;
    if (!in.str(&text)) return kCompiledBadMain;
    if (on_comment) on_comment(text);
    out->comments.push_back(std::move(text));
  }

  PatternSetOwner terminators;
  if (!in.u32(&out->terminator_count)) return kCompiledBadTerminators;
  if (out->terminator_count != 0) {
    uint32_t ignored;
    if (!read_engine_form(in, &terminators, &ignored)) return kCompiledBadTerminators;
  }

  PatternSetOwner main;
  uint32_t max_seq = 0, default_count, entry_count;
  if (!read_engine_form(in, &main, &max_seq)) return kCompiledBadMain;
  if (!in.u32(&out->engine_type) || out->engine_type != main.set->engine_type)
    return kCompiledBadMain;
  if (!in.str(&out->mask) || !in.u32(&default_count) || !in.can_hold(default_count, 4))
    return kCompiledBadMain;
  out->default_strings.resize(default_count);
  for (std::string& d : out->default_strings)
    if (!in.str(&d)) return kCompiledBadMain;
  if (!in.u32(&entry_count) || !in.can_hold(entry_count, 16)) return kCompiledBadMain;
  // Matches look their entry up by sequence number.
  if (entry_count != 0 && entry_count < max_seq) return kCompiledBadMain;
  out->replacement_table.resize(entry_count);
  for (ReplacementEntry& e : out->replacement_table) {
    if (!in.u32(&e.expression_number) || !in.u32(&e.default_number) ||
        !in.u32(&e.record_action) || !in.str(&e.replacement))
      return kCompiledBadMain;
    if (e.default_number > default_count || e.record_action > 2) return kCompiledBadMain;
    e.has_replacement = !e.replacement.empty();
  }
  out->terminators = terminators.release();
  out->search_set = main.release();
  return kCompiledOk;
}

}  // namespace

std::vector<uint8_t> encode_compiled_file(const CompiledContents& c) {
  ByteSink out;
  size_t bound = 4096 + c.mask.size();
  for (const std::string& s : c.comments) bound += 4 + s.size();
  for (const std::string& s : c.default_strings) bound += 4 + s.size();
  for (const ReplacementEntry& e : c.replacement_table) bound += 16 + e.replacement.size();
  if (c.terminators && c.terminator_count) bound += engine_form_bound(*c.terminators);
  if (c.search_set) bound += engine_form_bound(*c.search_set);
  out.reserve(bound);
  out.u8(0);
  out.raw(kCompiledHeader, kHeaderChars);
  out.zeros(2);  // the NUL, then the insignificant byte
  out.u32(1);
  out.u32(0);
  out.u32(c.pattern_count);
  out.u32(static_cast<uint32_t>(c.comments.size()));
  for (const std::string& s : c.comments) out.str(s);
  const uint32_t terminators = c.terminators ? c.terminator_count : 0;
  out.u32(terminators);
  if (terminators) write_engine_form(out, *c.terminators);
  static const PatternSet kNoSet;
  write_engine_form(out, c.search_set ? *c.search_set : kNoSet);
  out.u32(c.engine_type);
  out.str(c.mask);
  out.u32(static_cast<uint32_t>(c.default_strings.size()));
  for (const std::string& s : c.default_strings) out.str(s);
  out.u32(static_cast<uint32_t>(c.replacement_table.size()));
  for (const ReplacementEntry& e : c.replacement_table) {
    out.u32(e.expression_number);
    out.u32(e.default_number);
    out.u32(e.record_action);
    out.str(e.has_replacement ? e.replacement : std::string());
  }
  return out.take();
}

int decode_compiled_file(const uint8_t* data, size_t size, CompiledContents* out,
                         void (*on_comment)(const std::string& text)) {
  *out = CompiledContents();
  ByteSource in(data, size);
  int status = decode(in, out, on_comment);
  if (status != kCompiledOk) {
    PatternSet* t = std::exchange(out->terminators, nullptr);
    PatternSet* m = std::exchange(out->search_set, nullptr);
    if (t) release_pattern_set(t);
    if (m) release_pattern_set(m);
  }
  return status;
}

}  // namespace vornik
