// The automaton construction: subset construction over the epsilon closures
// of the syntax graph, states explored breadth first and numbered in
// creation order, each state's transitions built in four passes (literals,
// anchors and matched classes; classes, most specific first; negated
// classes, broadest exclusion first; any) so that the first transition that
// accepts a byte leads to the right successor in the common cases.
//
// Where two nodes of a state accept some bytes in common and neither takes
// in the other (partial overlap: '[ab]x|[bc]y', '[^a]y|.+z'), the first
// transition for such a byte would carry only its own node's successors;
// those bytes get transitions of their own, placed before it, that carry
// the successors and tag lists of every node that accepts them. States
// without partial overlaps are built exactly as before.
//
// State sets are found by hash; equality is the equality of the sorted node
// numbers, so the numbering is that of a linear search. Every walk is
// iterative. The construction keeps a memory budget, estimated from the sizes
// of what it builds, and gives up cleanly when an expression explodes: the
// first charge past the budget marks the construction exhausted, and each
// loop that builds states or transitions stops at its next step.
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "common/ascii_case.h"
#include "common/compile_error.h"
#include "platform/memory.h"
#include "regex/node_set_automaton.h"
#include "regex/syntax_graph.h"

namespace vornik {

namespace {

size_t budget_override = 0;
bool partition_enabled = true;

// What the allocator adds to each block, for the memory estimate.
constexpr size_t kAllocationOverhead = 32;

using ByteSet = std::array<uint64_t, 4>;

ByteSet byte_set(const std::string* text) {
  ByteSet s{};
  if (text)
    for (unsigned char c : *text) s[c >> 6] |= uint64_t{1} << (c & 63);
  return s;
}
bool has(const ByteSet& s, unsigned c) { return (s[c >> 6] >> (c & 63)) & 1; }
bool intersects(const ByteSet& a, const ByteSet& b) {
  for (int i = 0; i < 4; ++i)
    if (a[i] & b[i]) return true;
  return false;
}
bool same_members(const ByteSet& a, const ByteSet& b) { return a == b; }
// a shares a byte with b, lies within b and misses some byte of b.
bool proper_subset(const ByteSet& a, const ByteSet& b) {
  if (!intersects(a, b)) return false;
  for (int i = 0; i < 4; ++i)
    if (a[i] & ~b[i]) return false;
  return a != b;
}

// The table is indexed by the low bits, and node numbers of one set often
// differ only in their high bits: the final mix spreads every input bit
// over the whole word.
uint64_t set_hash(const std::vector<uint32_t>& numbers) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t v : numbers) h = (h ^ v) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

struct SetEntry {
  std::vector<uint32_t> numbers;  // sorted
  std::vector<SyntaxNode*> nodes;  // collection order, epsilon nodes left out
  uint64_t hash = 0;
};

}  // namespace

class AutomatonBuilder {
 public:
  AutomatonBuilder(uint32_t node_count, ExpressionSet* set, bool fold, size_t budget)
      : set_(set), in_collection_(node_count + 1, 0), member_index_(node_count + 1, 0),
        carried_mark_(node_count + 1, 0), budget_(budget),
        fold_(fold) {}

  // False when the construction outgrew its budget; the set is then only
  // partly built.
  bool build(SyntaxNode* root);

  // The pieces of `build`, for a construction on demand: the start state
  // alone; then the transitions of state `index` (creating the states they
  // lead to, unexpanded). False once over budget.
  void begin(SyntaxNode* root);
  bool expand(size_t index);
  const std::vector<uint32_t>& numbers_of(size_t index) const { return sets_[index].numbers; }
  size_t used() const { return used_; }
  // Drops every state but the start state and the unexpanded state
  // `keep`, which becomes state 2; the start state is rebuilt in place.
  // Everything the dropped states held is released.
  void restart(size_t keep);
  // The state of the node set `nodes` (sorted by number, no epsilon node),
  // found or added unexpanded with the accepting expression given.
  uint32_t adopt(const std::vector<SyntaxNode*>& nodes, uint32_t expression_number, uint32_t sequence_number);

 private:
  void collect_closure(SyntaxNode* node);
  // Turns the collection into a state (found or new); returns its index.
  uint32_t take_state_set();
  void build_transition(State* state, std::vector<SyntaxNode*>& w, SyntaxNode* x);
  // The bytes a consuming node accepts, as the scanner tests them (with
  // ignore case: the folded bytes, no upper-case letter among them).
  ByteSet accepted(SyntaxNode* n);
  void split_overlaps(State* state, const std::vector<SyntaxNode*>& nodes);
  void add_piece(std::vector<Transition>& out, const std::vector<SyntaxNode*>& accepting,
                 const ByteSet& piece);
  Transition make_piece(const std::vector<SyntaxNode*>& accepting, uint32_t kind, uint8_t literal,
                        const std::string* text);
  bool covers(SyntaxNode* x, SyntaxNode* n);
  // By value: a later call may grow the store.
  ByteSet members(SyntaxNode* n);
  void follow_end_tags(std::vector<const TagList*>& lists, SyntaxNode* x);
  void charge(size_t bytes);
  uint32_t find_slot(uint64_t hash, const std::vector<uint32_t>& numbers) const;
  void grow_table();
  // Stores the new entry `e` in `slot` and adds its unexpanded state;
  // returns the entry's index.
  uint32_t add_entry(SetEntry&& e, uint32_t slot, uint32_t expression_number,
                     uint32_t sequence_number, uint32_t look_ahead);

  ExpressionSet* set_;
  // A deque: adding a set never moves the others.
  std::deque<SetEntry> sets_;
  std::vector<uint32_t> slots_;  // open addressing: set index + 1, 0 empty
  std::vector<uint32_t> in_collection_;  // stamp per node number
  uint32_t stamp_ = 0;
  std::vector<SyntaxNode*> collection_;
  std::vector<SyntaxNode*> walk_;
  std::vector<uint32_t> numbers_;
  std::vector<uint32_t> member_index_;  // per node number: 1 + index in members_
  std::vector<ByteSet> members_;
  // Per transition of the state being built: the nodes whose successors
  // it carries (its own node first), transition i's from carried_at_[i] to
  // carried_at_[i + 1]. Scratch kept across states, as are the vectors
  // below it.
  std::vector<SyntaxNode*> carried_;
  std::vector<uint32_t> carried_at_;
  std::vector<SyntaxNode*> consuming_;
  std::vector<ByteSet> taken_, accepts_;
  std::vector<uint32_t> carried_mark_;  // stamp per node number
  // Per node number, for the state being split; sized on the first state
  // that needs it, as most sets have none.
  std::vector<ByteSet> reach_;
  uint32_t carried_stamp_ = 0;
  size_t used_ = 0;
  size_t budget_;
  bool exhausted_ = false;
  bool fold_;
  std::vector<SyntaxNode*> scratch_w_;
  std::vector<SyntaxNode*> merged_;       // scratch of build_transition
  std::vector<SyntaxNode*> start_nodes_;  // the start state's working set, for a restart
};

void AutomatonBuilder::charge(size_t bytes) {
  used_ += bytes;
  if (used_ > budget_) exhausted_ = true;
}

ByteSet AutomatonBuilder::members(SyntaxNode* n) {
  uint32_t& index = member_index_[n->number];
  if (!index) {
    members_.push_back(byte_set(n->class_text));
    index = static_cast<uint32_t>(members_.size());
  }
  return members_[index - 1];
}

void AutomatonBuilder::collect_closure(SyntaxNode* node) {
  walk_.clear();
  walk_.push_back(node);
  while (!walk_.empty()) {
    SyntaxNode* n = walk_.back();
    walk_.pop_back();
    if (!n || in_collection_[n->number] == stamp_) continue;
    in_collection_[n->number] = stamp_;
    collection_.push_back(n);
    // Depth first, primary successor before the second edge.
    if ((n->second_kind == kEdgeEpsilon || n->second_kind == kEdgeLoopBack) && n->second)
      walk_.push_back(n->second);
    if (n->kind == kNodeEpsilon) walk_.push_back(n->next);
  }
}

uint32_t AutomatonBuilder::find_slot(uint64_t hash, const std::vector<uint32_t>& numbers) const {
  size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    uint32_t s = slots_[i];
    if (s == 0) return static_cast<uint32_t>(i);
    const SetEntry& e = sets_[s - 1];
    if (e.hash == hash && e.numbers == numbers) return static_cast<uint32_t>(i);
  }
}

void AutomatonBuilder::grow_table() {
  std::vector<uint32_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
  charge(slots_.size() * sizeof(uint32_t) / 2);
  size_t mask = slots_.size() - 1;
  for (uint32_t s : old) {
    if (!s) continue;
    size_t i = sets_[s - 1].hash & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

uint32_t AutomatonBuilder::take_state_set() {
  numbers_.clear();
  uint32_t expression_number = 0, sequence_number = 0, look_ahead = 0;
  for (SyntaxNode* n : collection_) {
    if (!expression_number && n->expression_number) {
      expression_number = n->expression_number;
      sequence_number = n->sequence_number;
    }
    if (!look_ahead && n->look_ahead) look_ahead = 1;
    if (n->kind != kNodeEpsilon) numbers_.push_back(n->number);
  }
  std::sort(numbers_.begin(), numbers_.end());
  const uint64_t hash = set_hash(numbers_);

  if ((sets_.size() + 1) * 2 > slots_.size()) grow_table();
  uint32_t slot = find_slot(hash, numbers_);
  if (slots_[slot]) {
    collection_.clear();
    ++stamp_;
    return slots_[slot] - 1;
  }
  SetEntry e;
  e.numbers = numbers_;
  e.hash = hash;
  e.nodes.reserve(numbers_.size());
  for (SyntaxNode* n : collection_)
    if (n->kind != kNodeEpsilon) e.nodes.push_back(n);
  const uint32_t index = add_entry(std::move(e), slot, expression_number, sequence_number, look_ahead);
  collection_.clear();
  ++stamp_;
  return index;
}

uint32_t AutomatonBuilder::add_entry(SetEntry&& e, uint32_t slot, uint32_t expression_number,
                                     uint32_t sequence_number, uint32_t look_ahead) {
  charge(sizeof(SetEntry) + sizeof(State) + e.numbers.size() * sizeof(uint32_t) +
         e.nodes.size() * sizeof(SyntaxNode*) + 2 * sizeof(uint32_t) + 3 * kAllocationOverhead);
  sets_.push_back(std::move(e));
  slots_[slot] = static_cast<uint32_t>(sets_.size());
  State& st = set_->states.emplace_back();
  st.number = static_cast<uint32_t>(set_->states.size());
  st.sequence_number = sequence_number;
  st.expression_number = expression_number;
  st.look_ahead = look_ahead;
  return static_cast<uint32_t>(sets_.size() - 1);
}

uint32_t AutomatonBuilder::adopt(const std::vector<SyntaxNode*>& nodes, uint32_t expression_number,
                                 uint32_t sequence_number) {
  numbers_.clear();
  uint32_t look_ahead = 0;
  for (SyntaxNode* n : nodes) {
    numbers_.push_back(n->number);
    if (n->look_ahead) look_ahead = 1;
  }
  const uint64_t hash = set_hash(numbers_);
  if ((sets_.size() + 1) * 2 > slots_.size()) grow_table();
  const uint32_t slot = find_slot(hash, numbers_);
  if (slots_[slot]) return slots_[slot] - 1;
  SetEntry e;
  e.numbers = numbers_;
  e.hash = hash;
  e.nodes = nodes;
  return add_entry(std::move(e), slot, expression_number, sequence_number, look_ahead);
}

// Whether node n matches every byte that node x matches. The any node never
// matches the line feed, so it covers only what excludes the line feed.
bool AutomatonBuilder::covers(SyntaxNode* x, SyntaxNode* n) {
  switch (x->kind) {
    case kNodeLiteral: {
      unsigned b = x->literal;
      switch (n->kind) {
        case kNodeLiteral: return b == n->literal;
        case kNodeAny: return b != '\n';
        case kNodeClass: return b != 0 && has(members(n), b);
        case kNodeNegatedClass: return b != 0 && !has(members(n), b);
        default: return false;
      }
    }
    case kNodeClass:
      switch (n->kind) {
        case kNodeAny: return !has(members(x), '\n');
        case kNodeClass:
          return same_members(members(x), members(n)) || proper_subset(members(x), members(n));
        case kNodeNegatedClass: return !intersects(members(x), members(n));
        default: return false;
      }
    case kNodeNegatedClass:
      switch (n->kind) {
        case kNodeAny: return has(members(x), '\n');
        case kNodeNegatedClass:
          return same_members(members(x), members(n)) || proper_subset(members(n), members(x));
        case kNodeClass: return !intersects(members(x), members(n));
        default: return false;
      }
    default:
      return x->kind == n->kind;
  }
}

void AutomatonBuilder::follow_end_tags(std::vector<const TagList*>& lists, SyntaxNode* x) {
  // Only forward edges are followed, so the walk ends; the bound guards it.
  size_t steps = in_collection_.size();
  for (SyntaxNode* n = x->next; n && steps--;) {
    if (n->end_tags) lists.push_back(n->end_tags);
    if (n->second_kind == kEdgeEpsilon) n = n->second;
    else if (n->kind == kNodeEpsilon) n = n->next;
    else break;
  }
}

void AutomatonBuilder::build_transition(State* state, std::vector<SyntaxNode*>& w, SyntaxNode* x) {
  collect_closure(x->next);
  carried_at_.push_back(static_cast<uint32_t>(carried_.size()));
  carried_.push_back(x);
  std::vector<SyntaxNode*>& merged = merged_;
  merged.clear();
  for (SyntaxNode*& n : w) {
    if (!n || !covers(x, n)) continue;
    collect_closure(n->next);
    carried_.push_back(n);
    bool remove = false;
    switch (x->kind) {
      case kNodeStartAnchor:
      case kNodeEndAnchor:
      case kNodeAny: remove = true; break;
      case kNodeLiteral: remove = n->kind == kNodeLiteral; break;
      case kNodeClass:
        remove = n->kind == kNodeClass && same_members(members(x), members(n));
        break;
      case kNodeNegatedClass:
        remove = n->kind == kNodeNegatedClass && same_members(members(x), members(n));
        break;
      default: break;
    }
    if (remove) {
      merged.push_back(n);
      n = nullptr;
    }
  }
  Transition t;
  merged.push_back(x);
  for (SyntaxNode* m : merged) {
    if (m->start_tags) t.start_tags.push_back(m->start_tags);
    if (m->end_tags) t.end_tags.push_back(m->end_tags);
    follow_end_tags(t.follow_end_tags, m);
  }
  t.kind = x->kind;
  t.literal = x->kind == kNodeLiteral ? x->literal : 0;
  if (x->kind == kNodeClass || x->kind == kNodeNegatedClass || x->kind == kNodeMatchedClass)
    t.class_text = x->class_text;
  // A transition list grows by doubling: count each transition twice.
  charge(2 * sizeof(Transition) +
         (t.start_tags.size() + t.end_tags.size() + t.follow_end_tags.size()) * sizeof(void*));
  // The state list is a deque: adding a state leaves `state` in place.
  uint32_t target = take_state_set();
  t.target = &set_->states[target];
  state->transitions.push_back(std::move(t));
}

ByteSet AutomatonBuilder::accepted(SyntaxNode* n) {
  constexpr uint64_t kAll = ~uint64_t{0};
  ByteSet s{};
  switch (n->kind) {
    case kNodeLiteral: s[n->literal >> 6] = uint64_t{1} << (n->literal & 63); break;
    case kNodeAny: s = {kAll & ~(uint64_t{1} << '\n'), kAll, kAll, kAll}; break;
    case kNodeClass:
    case kNodeMatchedClass:
      s = members(n);
      s[0] &= ~uint64_t{1};  // the class kinds refuse the byte 0
      break;
    case kNodeNegatedClass: {
      const ByteSet m = members(n);
      for (int w = 0; w < 4; ++w) s[w] = ~m[w];
      s[0] &= ~uint64_t{1};
      break;
    }
    default: break;  // anchors take no byte
  }
  // With ignore case the scanner tests each byte lower-cased: an
  // upper-case letter never reaches a transition.
  if (fold_) s[1] &= ~(uint64_t{0x3FFFFFF} << 1);
  return s;
}

Transition AutomatonBuilder::make_piece(const std::vector<SyntaxNode*>& accepting, uint32_t kind, uint8_t literal,
                               const std::string* text) {
  Transition t;
  for (SyntaxNode* m : accepting) {
    collect_closure(m->next);
    if (m->start_tags) t.start_tags.push_back(m->start_tags);
    if (m->end_tags) t.end_tags.push_back(m->end_tags);
    follow_end_tags(t.follow_end_tags, m);
  }
  t.kind = kind;
  t.literal = literal;
  t.class_text = text;
  charge(2 * sizeof(Transition) +
         (t.start_tags.size() + t.end_tags.size() + t.follow_end_tags.size()) * sizeof(void*));
  t.target = &set_->states[take_state_set()];
  return t;
}

// One piece of bytes that the same nodes accept, as the transition kind
// that describes it: a literal, '.', a class or a negated class (whichever
// lists fewer bytes); the byte 0, which no class kind takes, as a literal of
// its own. Where a matched class accepts the bytes, the piece is a matched
// class with that class's text, its other bytes blanked out by 0 (a byte no
// matched class takes), so that a byte's position, which pairs it with the
// next matched class, stays what it was.
void AutomatonBuilder::add_piece(std::vector<Transition>& out, const std::vector<SyntaxNode*>& accepting,
                        const ByteSet& piece) {
  auto text_of = [this](std::string text) {
    set_->class_texts.push_back(std::make_unique<std::string>(std::move(text)));
    charge(set_->class_texts.back()->size() + sizeof(std::string) + kAllocationOverhead);
    return set_->class_texts.back().get();
  };
  for (SyntaxNode* m : accepting)
    if (m->kind == kNodeMatchedClass) {
      std::string text = m->class_text ? *m->class_text : std::string();
      for (char& c : text)
        if (!has(piece, static_cast<uint8_t>(c))) c = 0;
      out.push_back(make_piece(accepting, kNodeMatchedClass, 0, text_of(std::move(text))));
      return;
    }
  ByteSet any{};
  for (unsigned b = 0; b < 256; ++b)
    if (b != '\n') any[b >> 6] |= uint64_t{1} << (b & 63);
  if (fold_) any[1] &= ~(uint64_t{0x3FFFFFF} << 1);
  if (piece == any) {
    out.push_back(make_piece(accepting, kNodeAny, 0, nullptr));
    return;
  }
  std::string in, out_of;
  for (unsigned b = 1; b < 256; ++b) {
    if (fold_ && is_ascii_upper(b)) continue;
    (has(piece, b) ? in : out_of).push_back(static_cast<char>(b));
  }
  if (has(piece, 0)) out.push_back(make_piece(accepting, kNodeLiteral, 0, nullptr));
  if (in.empty()) return;
  if (in.size() == 1)
    out.push_back(make_piece(accepting, kNodeLiteral, static_cast<uint8_t>(in[0]), nullptr));
  else if (out_of.size() < in.size())
    out.push_back(make_piece(accepting, kNodeNegatedClass, 0, text_of(std::move(out_of))));
  else
    out.push_back(make_piece(accepting, kNodeClass, 0, text_of(std::move(in))));
}

// For every byte, the first transition of the state that takes it must
// carry the successors of every node that accepts it. Where one does not,
// the bytes are grouped by the nodes that accept them and the transition
// they would have met first, and each group becomes a piece placed right
// before that transition.
void AutomatonBuilder::split_overlaps(State* state, const std::vector<SyntaxNode*>& nodes) {
  std::vector<SyntaxNode*>& consuming = consuming_;
  consuming.clear();
  size_t broader = 0;  // consuming nodes other than literals
  bool matched = false;
  for (SyntaxNode* n : nodes) {
    if (!n->next) continue;
    switch (n->kind) {
      case kNodeLiteral: break;
      case kNodeMatchedClass: matched = true; [[fallthrough]];
      case kNodeAny:
      case kNodeClass:
      case kNodeNegatedClass: ++broader; break;
      default: continue;  // anchors take no byte
    }
    consuming.push_back(n);
  }
  // Literals overlap only when equal, and equal literals share one
  // transition; a literal that one broader node also accepts is covered by
  // it, so its transition carries that node too.
  if (consuming.size() < 2 || (broader <= 1 && !matched)) return;
  std::vector<Transition>& list = state->transitions;
  const size_t count = list.size();
  carried_at_.push_back(static_cast<uint32_t>(carried_.size()));
  auto carried = [this](size_t i) {
    return std::pair(carried_.begin() + carried_at_[i], carried_.begin() + carried_at_[i + 1]);
  };
  std::vector<ByteSet>& taken = taken_;
  taken.resize(count);
  for (size_t i = 0; i < count; ++i) taken[i] = accepted(carried_[carried_at_[i]]);
  std::vector<ByteSet>& accepts = accepts_;
  accepts.resize(consuming.size());
  for (size_t k = 0; k < consuming.size(); ++k) accepts[k] = accepted(consuming[k]);

  // The cheap test first, in the size of what the transitions carry: a
  // node is kept whole when the bytes that reach transitions carrying it
  // first hold every byte it accepts. Only a state that fails it is
  // looked at byte by byte.
  {
    if (reach_.empty()) reach_.resize(carried_mark_.size());
    ++carried_stamp_;
    ByteSet before{};
    for (size_t i = 0; i < count; ++i) {
      ByteSet first_here;
      for (int w = 0; w < 4; ++w) first_here[w] = taken[i][w] & ~before[w];
      for (int w = 0; w < 4; ++w) before[w] |= taken[i][w];
      for (auto [c_at, c_end] = carried(i); c_at != c_end; ++c_at) {
        SyntaxNode* c = *c_at;
        ByteSet& reach = reach_[c->number];
        if (carried_mark_[c->number] != carried_stamp_) {
          carried_mark_[c->number] = carried_stamp_;
          reach = ByteSet{};
        }
        for (int w = 0; w < 4; ++w) reach[w] |= first_here[w];
      }
    }
    bool whole = true;
    for (size_t k = 0; k < consuming.size() && whole; ++k) {
      const SyntaxNode* n = consuming[k];
      const bool reached = carried_mark_[n->number] == carried_stamp_;
      for (int w = 0; w < 4; ++w)
        if (accepts[k][w] & ~(reached ? reach_[n->number][w] : 0)) whole = false;
    }
    if (whole) return;
  }

  struct Group {
    size_t before;
    std::vector<SyntaxNode*> accepting;
    ByteSet bytes;
  };
  std::vector<Group> groups;
  std::vector<SyntaxNode*> accepting;
  for (unsigned b = 0; b < 256; ++b) {
    size_t first = count;
    for (size_t i = 0; i < count && first == count; ++i)
      if (has(taken[i], b)) first = i;
    if (first == count) continue;  // no node accepts it
    ++carried_stamp_;
    for (auto [c_at, c_end] = carried(first); c_at != c_end; ++c_at) carried_mark_[(*c_at)->number] = carried_stamp_;
    accepting.clear();
    bool missing = false;
    for (size_t k = 0; k < consuming.size(); ++k)
      if (has(accepts[k], b)) {
        accepting.push_back(consuming[k]);
        if (carried_mark_[consuming[k]->number] != carried_stamp_) missing = true;
      }
    if (!missing) continue;
    Group* g = nullptr;
    for (Group& h : groups)
      if (h.before == first && h.accepting == accepting) g = &h;
    if (!g) g = &groups.emplace_back(Group{first, accepting, ByteSet{}});
    g->bytes[b >> 6] |= uint64_t{1} << (b & 63);
  }
  if (groups.empty()) return;
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.before < b.before; });
  std::vector<Transition> pieces;
  std::vector<size_t> piece_before;
  for (const Group& g : groups) {
    const size_t made = pieces.size();
    add_piece(pieces, g.accepting, g.bytes);
    if (exhausted_) return;
    piece_before.insert(piece_before.end(), pieces.size() - made, g.before);
  }
  std::vector<Transition> merged;
  merged.reserve(count + pieces.size());
  size_t p = 0;
  for (size_t i = 0; i < count; ++i) {
    while (p < pieces.size() && piece_before[p] == i) merged.push_back(std::move(pieces[p++]));
    merged.push_back(std::move(list[i]));
  }
  list = std::move(merged);
}

void AutomatonBuilder::begin(SyntaxNode* root) {
  ++stamp_;
  collect_closure(root);
  take_state_set();
  start_nodes_ = sets_.front().nodes;
}

void AutomatonBuilder::restart(size_t keep) {
  SetEntry start = std::move(sets_[0]);
  start.nodes = start_nodes_;
  SetEntry kept = std::move(sets_[keep]);
  const State& old = set_->states[keep];
  const uint32_t sequence_number = old.sequence_number, expression_number = old.expression_number,
                 look_ahead = old.look_ahead;
  set_->states.resize(1);  // erasing at the end leaves the start state where it is
  std::vector<Transition>().swap(set_->states.front().transitions);
  // Piece texts and folded texts belong to transitions, and every
  // transition is rebuilt.
  set_->class_texts.clear();
  set_->folded_texts.clear();
  std::deque<SetEntry>().swap(sets_);
  std::vector<uint32_t>().swap(slots_);
  used_ = 0;
  exhausted_ = false;
  for (SetEntry* e : {&start, &kept}) {
    charge(sizeof(SetEntry) + sizeof(State) + e->numbers.size() * sizeof(uint32_t) +
           e->nodes.size() * sizeof(SyntaxNode*) + 2 * sizeof(uint32_t) + 3 * kAllocationOverhead);
    if ((sets_.size() + 1) * 2 > slots_.size()) grow_table();
    const uint32_t slot = find_slot(e->hash, e->numbers);
    sets_.push_back(std::move(*e));
    slots_[slot] = static_cast<uint32_t>(sets_.size());
  }
  State& st = set_->states.emplace_back();
  st.number = 2;
  st.sequence_number = sequence_number;
  st.expression_number = expression_number;
  st.look_ahead = look_ahead;
}

bool AutomatonBuilder::build(SyntaxNode* root) {
  begin(root);
  for (size_t next = 0; next < sets_.size() && !exhausted_; ++next)
    if (!expand(next)) return false;
  State& start = set_->states.front();
  uint8_t anchored = 1;
  for (const Transition& t : start.transitions)
    if (t.kind != kNodeStartAnchor) anchored = 0;
  set_->anchored = anchored;
  return !exhausted_;
}

bool AutomatonBuilder::expand(size_t next) {
  std::vector<SyntaxNode*>& w = scratch_w_;
  {
    State* state = &set_->states[next];
    w = sets_[next].nodes;
    carried_.clear();
    carried_at_.clear();
    // Pass 1: literals, anchors and matched classes, in set order.
    for (SyntaxNode*& x : w) {
      if (!x || !x->next) continue;
      if (x->kind == kNodeAny || x->kind == kNodeClass || x->kind == kNodeNegatedClass) continue;
      SyntaxNode* node = x;
      x = nullptr;
      build_transition(state, w, node);
      if (exhausted_) return false;
    }
    // Pass 2: classes, the most specific of a nested chain first.
    // Pass 3: negated classes, the one excluding the most first.
    for (uint32_t kind : {kNodeClass, kNodeNegatedClass}) {
      for (;;) {
        SyntaxNode** pick = nullptr;
        for (SyntaxNode*& q : w) {
          if (!q || q->kind != kind || !q->next) continue;
          if (!pick) {
            pick = &q;
            continue;
          }
          bool better = kind == kNodeClass ? proper_subset(members(q), members(*pick))
                                           : proper_subset(members(*pick), members(q));
          if (better) pick = &q;
        }
        if (!pick) break;
        SyntaxNode* node = *pick;
        *pick = nullptr;
        build_transition(state, w, node);
        if (exhausted_) return false;
      }
    }
    // Pass 4: what is left with a successor (the any nodes).
    for (SyntaxNode*& x : w) {
      if (!x || !x->next) continue;
      SyntaxNode* node = x;
      x = nullptr;
      build_transition(state, w, node);
      if (exhausted_) return false;
    }
    if (partition_enabled) split_overlaps(state, sets_[next].nodes);
    // The working sets of processed states are no longer needed.
    std::vector<SyntaxNode*>().swap(sets_[next].nodes);
  }
  return !exhausted_;
}

LazyAutomaton::LazyAutomaton(SyntaxNode* root, uint32_t node_count, ExpressionSet* set, bool fold)
    // The cache limit bounds it, not the budget of a whole construction.
    : builder_(std::make_unique<AutomatonBuilder>(node_count, set, fold, ~size_t{0})),
      root_(root), fold_(fold), set_(set) {
  builder_->begin(root);
  expanded_.push_back(0);
}

State* LazyAutomaton::make_room(State* st) {
  const size_t index = st->number - 1;
  if (builder_->used() > cache_limit_ && index != 0) {
    builder_->restart(index);
    ++resets_;
    expanded_.assign(2, 0);
    builder_->expand(0);
    expanded_.resize(set_->states.size(), 0);
    expanded_[0] = 1;
    st = &set_->states[1];
  }
  return st;
}

State* LazyAutomaton::enter(State* st) {
  const size_t index = st->number - 1;
  if (index < expanded_.size() && expanded_[index]) return st;
  st = make_room(st);
  expand(st);
  if (set_->states.size() > most_states_) most_states_ = set_->states.size();
  return st;
}

LazyAutomaton::~LazyAutomaton() = default;

// The compact automaton's cache against the full states': it holds nearly
// every state a plain walk stands in, the full states only those where it
// stops (a walk that wants tags stays on the full states instead).
size_t compact_limit(size_t cache_limit) { return cache_limit / 2 * 3; }

void LazyAutomaton::set_cache_limit(size_t bytes) {
  cache_limit_ = bytes;
  if (compact_) compact_->set_limit(compact_limit(bytes));
}

uint64_t LazyAutomaton::resets() const { return resets_ + (compact_ ? compact_->resets() : 0); }

NodeSetAutomaton* LazyAutomaton::compact() {
  if (!compact_made_) {
    compact_made_ = true;
    // Without the split of overlapping nodes the full states lose matches
    // that a walk over node sets would find: then only they serve.
    if (partition_enabled) {
      compact_ = std::make_unique<NodeSetAutomaton>(root_, fold_, compact_limit(cache_limit_));
      if (!compact_->usable()) compact_.reset();
    }
  }
  return compact_.get();
}

State* LazyAutomaton::materialize(const uint64_t* bits, uint32_t expression_number, uint32_t sequence_number,
                                  bool with_transitions) {
  compact_->nodes_of(bits, &nodes_);
  const uint32_t index = builder_->adopt(nodes_, expression_number, sequence_number);
  State* st = &set_->states[index];
  if (with_transitions) return enter(st);
  if (expanded(st)) return st;
  st = make_room(st);
  if (set_->states.size() > most_states_) most_states_ = set_->states.size();
  return st;
}

bool LazyAutomaton::expand(const State* st) {
  const size_t index = st->number - 1;
  if (index < expanded_.size() && expanded_[index]) return true;
  const bool ok = builder_->expand(index);
  expanded_.resize(set_->states.size(), 0);
  expanded_[index] = 1;
  return ok;
}

bool LazyAutomaton::expanded(const State* st) const {
  const size_t index = st->number - 1;
  return index < expanded_.size() && expanded_[index];
}

const std::vector<uint32_t>& LazyAutomaton::node_numbers(const State* st) const {
  return builder_->numbers_of(st->number - 1);
}

size_t LazyAutomaton::memory() const { return builder_->used(); }

State* enter_on_demand(ExpressionSet* set, State* st) { return set->on_demand->enter(st); }

void set_construction_budget(size_t bytes) { budget_override = bytes; }
size_t construction_budget() { return budget_override ? budget_override : memory_budget(); }

void set_alphabet_partition(bool enabled) { partition_enabled = enabled; }

bool construction_certainly_exceeds(SyntaxNode* root, bool fold, size_t budget) {
  if (!partition_enabled) return false;
  const size_t whole = construction_budget();
  const size_t limit = budget && budget < whole ? budget : whole;
  // What the construction charges at least for each state: its set entry
  // and state with one node, and the transition that made it.
  constexpr size_t kLeast = sizeof(SetEntry) + sizeof(State) + sizeof(uint32_t) + sizeof(SyntaxNode*) +
                            2 * sizeof(uint32_t) + 3 * kAllocationOverhead + 2 * sizeof(Transition);
  // Counted only where the count is cheap against the construction itself.
  if (limit / kLeast > (size_t{1} << 22)) return false;
  NodeSetAutomaton probe(root, fold, 0);
  return probe.usable() && probe.more_states_than(limit / kLeast);
}

CompileStatus build_automaton(SyntaxNode* root, uint32_t node_count, ExpressionSet* set,
                              bool fold, size_t budget) {
  const size_t whole = construction_budget();
  AutomatonBuilder builder(node_count, set, fold, budget && budget < whole ? budget : whole);
  return builder.build(root) ? kCompileOk : kCompileNoMemory;
}

}  // namespace vornik
