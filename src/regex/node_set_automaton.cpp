// The compact automaton of a set built on demand (see node_set_automaton.h).
#include "regex/node_set_automaton.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/ascii_case.h"
#include "common/bit_set_hash.h"
#include "regex/syntax_graph.h"

namespace vornik {

namespace {

// What one state costs besides its bits and row: its facts, its hash and
// up to four table slots (the table is a power of two, at most half full).
constexpr size_t kStateOverhead = 12 + sizeof(uint64_t) + 4 * sizeof(uint32_t);
// Kept states must pay for themselves: when the arrays fill again after
// fewer bytes than this many per state, the walk steps on node sets for a
// while, for `kSimulateFactor` times the bytes the fill lasted.
constexpr uint64_t kBytesPerState = 10;
constexpr uint64_t kSimulateFactor = 32;
// Floor set_limit keeps under any byte limit, so that after a clear make still has room for the
// state the walk stands in and for its target.
constexpr size_t kMinStates = 8;
constexpr size_t kMaxStates = size_t{1} << 27;  // an entry holds the index in 28 bits

// The bytes the scan takes at a transition made from `n`, as it tests them:
// with case ignored it lowers the byte and the class text alike.
std::array<bool, 256> taken_bytes(const SyntaxNode* n, bool fold) {
  // `in` holds the class text's bytes, lowered when folding, so it must be indexed with the
  // lowered byte; `out` is indexed with the byte as scanned. With fold, a literal 'a' therefore
  // takes both 'a' and 'A'.
  std::array<bool, 256> in{}, out{};
  if (n->class_text)
    for (char c : *n->class_text) {
      const uint8_t t = static_cast<uint8_t>(c);
      in[fold ? ascii_lower(t) : t] = true;
    }
  for (unsigned b = 0; b < 256; ++b) {
    const uint8_t lb = fold ? ascii_lower(static_cast<uint8_t>(b)) : static_cast<uint8_t>(b);
    switch (n->kind) {
      case kNodeLiteral: out[b] = b == n->literal || (fold && lb == ascii_lower(n->literal)); break;
      case kNodeAny: out[b] = b != '\n'; break;
      // Byte 0 is refused by both class kinds, so a negated class does not take it although its
      // text cannot list it as excluded.
      case kNodeClass: out[b] = b != 0 && in[lb]; break;
      case kNodeNegatedClass: out[b] = b != 0 && !in[lb]; break;
      // Anchors and other kinds take no byte here; their bits stay in the node sets and are
      // reported through `anchors`.
      default: break;
    }
  }
  return out;
}

}  // namespace

// Merges the accepting facts of several nodes. An empty one changes nothing, the first expression
// is kept, and a different one marks the result ambiguous without replacing it: adding (3, 1), (3,
// 1) and (5, 2) leaves (3, 1), ambiguous. Once set, the mark stays.
void NodeSetAutomaton::Final::add(const Final& f) {
  if (f.ambiguous) ambiguous = true;
  if (!f.expression_number) return;
  if (!expression_number) {
    expression_number = f.expression_number;
    sequence_number = f.sequence_number;
  } else if (expression_number != f.expression_number || sequence_number != f.sequence_number) {
    ambiguous = true;
  }
}

// Precomputes per node what a step needs, so that stepping is masking and OR-ing of bit sets. Each
// early return leaves `usable_` false, and the caller must then use the full states.
NodeSetAutomaton::NodeSetAutomaton(SyntaxNode* root, bool fold, size_t limit) : fold_(fold), limit_(limit) {
  // Every node the graph reaches; the bits go to the nodes that are not
  // epsilon nodes, in the order of their numbers, as a state's node list.
  std::vector<SyntaxNode*> all, walk{root};
  std::vector<uint8_t> seen;
  uint32_t top = 0;
  while (!walk.empty()) {
    SyntaxNode* n = walk.back();
    walk.pop_back();
    if (!n) continue;
    // Node numbers index `seen` directly; growing to at least double keeps the resizing cheap when
    // numbers arrive in rising order.
    if (n->number >= seen.size()) seen.resize(std::max<size_t>(n->number + 1, seen.size() * 2), 0);
    if (seen[n->number]) continue;
    seen[n->number] = 1;
    all.push_back(n);
    top = std::max(top, n->number);
    if (n->kind == kNodeMatchedClass) return;  // pairs its bytes by transition order
    walk.push_back(n->next);
    walk.push_back(n->second);
  }
  for (SyntaxNode* n : all)
    if (n->kind != kNodeEpsilon) node_of_bit_.push_back(n);
  // Bit order must equal number order: nodes_of reads the bits upwards and promises sorted nodes.
  std::sort(node_of_bit_.begin(), node_of_bit_.end(),
            [](const SyntaxNode* a, const SyntaxNode* b) { return a->number < b->number; });
  words_ = (node_of_bit_.size() + 63) / 64;
  if (words_ == 0 || words_ > kMaxWords) return;
  // Stored as bit + 1, so 0 can mean a number without a bit, such as an epsilon node's; users
  // subtract 1.
  bit_of_number_.assign(size_t{top} + 1, 0);
  for (size_t i = 0; i < node_of_bit_.size(); ++i)
    bit_of_number_[node_of_bit_[i]->number] = static_cast<uint32_t>(i + 1);
  const size_t bits = node_of_bit_.size();
  auto set_bit = [](uint64_t* v, size_t i) { v[i >> 6] |= uint64_t{1} << (i & 63); };

  anchor_mask_.assign(words_, 0);
  next_mask_.assign(words_, 0);
  std::vector<uint64_t> by_byte(256 * words_, 0);
  for (size_t i = 0; i < bits; ++i) {
    const SyntaxNode* n = node_of_bit_[i];
    if (!n->next) continue;  // no transition leaves it
    set_bit(next_mask_.data(), i);
    if (n->kind == kNodeStartAnchor || n->kind == kNodeEndAnchor) set_bit(anchor_mask_.data(), i);
    const std::array<bool, 256> taken = taken_bytes(n, fold);
    for (unsigned b = 0; b < 256; ++b)
      if (taken[b]) set_bit(&by_byte[b * words_], i);
  }
  // The byte classes: bytes that the same nodes take.
  for (unsigned b = 0; b < 256; ++b) {
    // A byte's row is the set of nodes that take it. Equal rows lead to the same target from any
    // state, so such bytes can share one class and one entry per state.
    const uint64_t* row = &by_byte[b * words_];
    if (std::all_of(row, row + words_, [](uint64_t w) { return w == 0; })) {
      class_of_[b] = kNoClass;
      continue;
    }
    uint32_t c = 0;
    while (c < classes_ && std::memcmp(&accepts_[c * words_], row, words_ * sizeof(uint64_t)) != 0) ++c;
    if (c == classes_) {
      accepts_.insert(accepts_.end(), row, row + words_);
      ++classes_;
    }
    class_of_[b] = static_cast<uint8_t>(c);
  }

  // Per node: the closure of its successor, as the construction collects
  // it, with the accepting expressions and look-ahead met on the way and
  // whether the transition carries tags.
  start_.assign(words_, 0);
  {
    // The start state's closure from the root: epsilon nodes are passed through by `next`, others
    // get their bit, and `second` is followed on epsilon and loop-back edges of either. `in` stops
    // cycles.
    std::vector<uint8_t> in(size_t{top} + 1, 0);
    walk.assign(1, root);
    while (!walk.empty()) {
      SyntaxNode* n = walk.back();
      walk.pop_back();
      if (!n || in[n->number]) continue;
      in[n->number] = 1;
      if (n->kind != kNodeEpsilon) set_bit(start_.data(), bit_of_number_[n->number] - 1);
      if ((n->second_kind == kEdgeEpsilon || n->second_kind == kEdgeLoopBack) && n->second)
        walk.push_back(n->second);
      if (n->kind == kNodeEpsilon) walk.push_back(n->next);
    }
  }
  follow_.assign(bits * words_, 0);
  final_mask_.assign(words_, 0);
  follow_final_.assign(bits, Final());
  follow_flags_.assign(bits, 0);
  // Holds the mark of the last closure that visited a node. Marks start at 1 and differ per bit,
  // so the array needs no clearing between closures.
  std::vector<uint32_t> stamp(size_t{top} + 1, 0);
  for (size_t i = 0; i < bits; ++i) {
    SyntaxNode* x = node_of_bit_[i];
    if (!x->next) continue;
    const uint32_t mark = static_cast<uint32_t>(i + 1);
    uint64_t* to = &follow_[i * words_];
    Final f;
    uint8_t flags = 0;
    walk.assign(1, x->next);
    while (!walk.empty()) {
      SyntaxNode* n = walk.back();
      walk.pop_back();
      if (!n || stamp[n->number] == mark) continue;
      stamp[n->number] = mark;
      if (n->kind != kNodeEpsilon) set_bit(to, bit_of_number_[n->number] - 1);
      if (n->expression_number) f.add(Final{n->expression_number, n->sequence_number, false});
      // A look-ahead node anywhere in the closure flags the transition, since the bit set alone
      // does not carry its look-ahead.
      if (n->look_ahead) flags |= kStop;
      if ((n->second_kind == kEdgeEpsilon || n->second_kind == kEdgeLoopBack) && n->second)
        walk.push_back(n->second);
      if (n->kind == kNodeEpsilon) walk.push_back(n->next);
    }
    bool tags = x->start_tags || x->end_tags;
    // The tag check follows a single path, preferring `second` on an epsilon edge, rather than the
    // whole closure. It marks no nodes, so the step budget is what ends it on a cycle.
    size_t steps = stamp.size();
    for (SyntaxNode* n = x->next; n && steps-- && !tags;) {
      if (n->end_tags) tags = true;
      if (n->second_kind == kEdgeEpsilon) n = n->second;
      else if (n->kind == kNodeEpsilon) n = n->next;
      else break;
    }
    if (tags) flags |= kTags;
    follow_final_[i] = f;
    follow_flags_[i] = flags;
    // Lets `step` visit just those taken nodes that have accepting facts to merge.
    if (f.expression_number || f.ambiguous) set_bit(final_mask_.data(), i);
  }
  stride_ = std::max<uint32_t>(classes_, 1);
  // Two node sets: the first half receives the target that `make` computes, the second saves the
  // argument of `find` across a clear. Neither lies in `bits_`, which a clear empties.
  scratch_.assign(2 * words_, 0);
  // Must be set before set_limit, which otherwise stores the limit and returns without sizing the
  // arrays.
  usable_ = true;
  set_limit(limit_);
}

// Turns the byte limit into a number of states and drops the kept ones, so state names from before
// the call are void. With one word and three classes a state costs 8 + 12 + 36 = 56 bytes, and a
// limit of 1 MiB gives 18724 states.
void NodeSetAutomaton::set_limit(size_t bytes) {
  limit_ = bytes;
  if (!usable_) return;
  const size_t per_state = words_ * sizeof(uint64_t) + stride_ * sizeof(uint32_t) + kStateOverhead;
  max_states_ = std::clamp(limit_ / per_state, kMinStates, kMaxStates / stride_);
  clear();
  // Reserved, not touched: the pages are taken only as states are made,
  // and the arrays never move while a walk holds an index into them.
  bits_.reserve(max_states_ * words_);
  rows_.reserve(max_states_ * stride_);
  info_.reserve(max_states_);
  hashes_.reserve(max_states_);
}

// On false, `bits` may be partly filled and must not be used.
bool NodeSetAutomaton::bits_of(const std::vector<uint32_t>& numbers, uint64_t* bits) const {
  std::fill(bits, bits + words_, 0);
  for (uint32_t v : numbers) {
    if (v >= bit_of_number_.size() || !bit_of_number_[v]) return false;
    const uint32_t i = bit_of_number_[v] - 1;
    bits[i >> 6] |= uint64_t{1} << (i & 63);
  }
  return true;
}

void NodeSetAutomaton::nodes_of(const uint64_t* bits, std::vector<SyntaxNode*>* nodes) const {
  nodes->clear();
  for (size_t w = 0; w < words_; ++w)
    for (uint64_t m = bits[w]; m; m &= m - 1)
      nodes->push_back(node_of_bit_[w * 64 + static_cast<size_t>(__builtin_ctzll(m))]);
}

bool NodeSetAutomaton::anchors(const uint64_t* bits) const {
  for (size_t w = 0; w < words_; ++w)
    if (bits[w] & anchor_mask_[w]) return true;
  return false;
}

// ORs together the successor closures of the nodes in `from` that take the class. `cls` must be a
// real class: kNoClass has no row in `accepts_`. `to` is cleared before `from` has been read
// through, so the two must not overlap.
uint32_t NodeSetAutomaton::step(const uint64_t* from, uint8_t cls, uint64_t* to, uint32_t* expression_number,
                                uint32_t* sequence_number) const {
  const uint64_t* acc = &accepts_[size_t{cls} * words_];
  const size_t words = words_;
  Final f;
  uint32_t flags = 0;
  uint64_t any = 0;
  if (words == 1) {
    // The common case, kept to registers.
    uint64_t t = 0;
    const uint64_t m0 = from[0] & acc[0];
    for (uint64_t m = m0; m; m &= m - 1) {
      const size_t i = static_cast<size_t>(__builtin_ctzll(m));
      // With one word per set, the bit number is itself the index into `follow_`.
      t |= follow_[i];
      flags |= follow_flags_[i];
    }
    to[0] = t;
    any = m0;
    for (uint64_t m = m0 & final_mask_[0]; m; m &= m - 1) f.add(follow_final_[static_cast<size_t>(__builtin_ctzll(m))]);
  } else {
    std::fill(to, to + words, 0);
    for (size_t w = 0; w < words; ++w) {
      const uint64_t mw = from[w] & acc[w];
      any |= mw;
      for (uint64_t m = mw; m; m &= m - 1) {
        const size_t i = w * 64 + static_cast<size_t>(__builtin_ctzll(m));
        const uint64_t* follow = &follow_[i * words];
        for (size_t k = 0; k < words; ++k) to[k] |= follow[k];
        flags |= follow_flags_[i];
      }
      for (uint64_t m = mw & final_mask_[w]; m; m &= m - 1)
        f.add(follow_final_[w * 64 + static_cast<size_t>(__builtin_ctzll(m))]);
    }
  }
  // No node took the byte: `to` is empty and the two expression outputs are left unwritten.
  if (!any) return kDead;
  if (f.expression_number) flags |= kAccept;
  if (f.ambiguous) flags |= kStop;
  // Terminal means no node of the target has a successor, so the walk cannot go on from there.
  bool terminal = true;
  for (size_t w = 0; w < words && terminal; ++w)
    if (to[w] & next_mask_[w]) terminal = false;
  if (terminal) flags |= kTerminal;
  *expression_number = f.expression_number;
  *sequence_number = f.sequence_number;
  return flags;
}

uint64_t NodeSetAutomaton::hash_of(const uint64_t* bits) const { return hash_bit_set(bits, words_); }

// Returns the slot holding `bits`, or the empty slot where it belongs. The table must not be
// empty, and the probe ends because `add` keeps at least half of the slots free.
uint32_t NodeSetAutomaton::lookup(const uint64_t* bits, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t s = slots_[i];
    if (!s) return static_cast<uint32_t>(i);
    if (hashes_[s - 1] == hash && std::memcmp(&bits_[size_t{s - 1} * words_], bits, words_ * sizeof(uint64_t)) == 0)
      return static_cast<uint32_t>(i);
  }
}

// Sizes start at 64 and double, so they stay powers of two and `size - 1` works as a mask. The
// kept states are distinct, so they are placed again by stored hash without comparing sets.
void NodeSetAutomaton::grow_table() {
  std::vector<uint32_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (uint32_t s : old) {
    if (!s) continue;
    size_t i = hashes_[s - 1] & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// The new epoch and the wiped memo go together: remembered names would otherwise point at rows
// that now belong to other states. Vector capacity and table size are kept for refilling.
void NodeSetAutomaton::clear() {
  ++epoch_;
  memo_.fill(Memo());
  bits_.clear();
  rows_.clear();
  info_.clear();
  hashes_.clear();
  std::fill(slots_.begin(), slots_.end(), 0);
}

uint32_t NodeSetAutomaton::add(const uint64_t* bits, const Final& f) {
  // Grow before the look-up, since growing moves the slots. A table of 64 grows when the 33rd
  // state comes: 33 * 2 > 64.
  if ((info_.size() + 1) * 2 > slots_.size()) grow_table();
  const uint64_t hash = hash_of(bits);
  const uint32_t slot = lookup(bits, hash);
  // A state already kept retains the accepting facts it was first added with; `f` is ignored, and
  // `make` flags the difference.
  if (slots_[slot]) return slots_[slot] - 1;
  const uint32_t index = static_cast<uint32_t>(info_.size());
  bits_.insert(bits_.end(), bits, bits + words_);
  rows_.insert(rows_.end(), stride_, kUnknown);
  Info info;
  info.expression_number = f.expression_number;
  info.sequence_number = f.sequence_number;
  info.ambiguous = f.ambiguous;
  info.anchors = anchors(bits);
  info_.push_back(info);
  hashes_.push_back(hash);
  slots_[slot] = index + 1;
  return index;
}

// Returns the row offset, not the index. For a state already kept, the expression numbers passed
// in are not stored.
uint32_t NodeSetAutomaton::find(const uint64_t* bits, uint32_t expression_number, uint32_t sequence_number) {
  // Before the first `add` the table has no slots and must not be probed.
  if (!slots_.empty()) {
    const uint32_t slot = lookup(bits, hash_of(bits));
    if (slots_[slot]) return (slots_[slot] - 1) * stride_;
  }
  if (info_.size() >= max_states_) {
    // `bits` may point into `bits_`, so it is copied out before the clear.
    std::copy(bits, bits + words_, scratch_.begin() + static_cast<std::ptrdiff_t>(words_));
    clear();
    ++resets_;
    bits = scratch_.data() + words_;
  }
  return add(bits, Final{expression_number, sequence_number, false}) * stride_;
}

// Computes one missing entry and stores it in the state's row. `handle` must name a kept state,
// which also guarantees that the table exists.
uint32_t NodeSetAutomaton::make(uint32_t& handle, uint8_t cls) {
  uint32_t state = handle / stride_;
  uint64_t* to = scratch_.data();
  uint32_t expression_number = 0, sequence_number = 0;
  uint32_t flags = step(&bits_[size_t{state} * words_], cls, to, &expression_number, &sequence_number);
  if (flags == kDead) {
    rows_[size_t{state} * stride_ + cls] = kDead;
    return kDead;
  }
  // A stop flag of any cause, look-ahead included, makes the facts ambiguous, so later entries
  // leading to this kept state are flagged as well.
  const Final f{expression_number, sequence_number, (flags & kStop) != 0};
  uint32_t target;
  const uint64_t hash = hash_of(to);
  const uint32_t slot = lookup(to, hash);
  if (slots_[slot]) {
    target = slots_[slot] - 1;
  } else {
    if (info_.size() + 1 >= max_states_) {
      // Full: everything goes but the state the walk stands in.
      std::vector<uint64_t> from(&bits_[size_t{state} * words_], &bits_[size_t{state + 1} * words_]);
      // Copied first, because the clear destroys both the node set and its facts.
      const Info kept = info_[state];
      clear();
      ++resets_;
      // Too short a fill starts direct stepping. With 1000 states the threshold is 10000 bytes; a
      // fill that lasted 2000 gives 32 * 2000 + 64 = 64064 bytes, and the 64 keeps the stretch
      // above zero even when no bytes were reported.
      if (bytes_since_reset_ < kBytesPerState * max_states_)
        simulate_left_ = kSimulateFactor * bytes_since_reset_ + 64;
      bytes_since_reset_ = 0;
      // The current state gets a new index, so the caller's handle is rewritten and the entry
      // below goes into the new row. `slot` is stale by now, which is why `add` probes again.
      state = add(from.data(), Final{kept.expression_number, kept.sequence_number, kept.ambiguous});
      handle = state * stride_;
    }
    target = add(to, f);
  }
  // Node sets identify states, but the same set can be reached with other accepting facts. The
  // entry then carries kStop, so the walk does not rely on the facts kept with the target.
  const Info& t = info_[target];
  if (t.expression_number != f.expression_number || t.sequence_number != f.sequence_number || t.ambiguous)
    flags |= kStop;
  // Target 5 with rows of 3 and kAccept gives (15 << 4) | 1 = 241. Under the kMaxStates cap the
  // result stays below 2^31, so it cannot be mistaken for kUnknown or kDead.
  const uint32_t e = ((target * stride_) << kShift) | flags;
  rows_[size_t{state} * stride_ + cls] = e;
  return e;
}

// Explores breadth first: `make` appends new states to `info_` while the loop runs over it. False
// means either that the count fits or that it was given up for memory.
bool NodeSetAutomaton::more_states_than(size_t at_most) {
  // The count gives up (cannot tell) rather than hold more than this.
  constexpr size_t kCountMemory = size_t{12} << 20;
  const size_t per_state = words_ * sizeof(uint64_t) + stride_ * sizeof(uint32_t) + kStateOverhead;
  const size_t kept_max = max_states_;
  max_states_ = at_most + 3;  // no clearing before the count is passed
  clear();
  add(start_.data(), Final());
  bool more = false, unsure = false;
  for (uint32_t i = 0; i < info_.size() && !more && !unsure; ++i)
    for (uint8_t c = 0; c < classes_ && !more; ++c) {
      uint32_t state = i * stride_;
      make(state, c);
      more = info_.size() > at_most;
      unsure = info_.size() * per_state > kCountMemory;
    }
  max_states_ = kept_max;
  clear();
  // Not left reserved at the count's size.
  std::vector<uint64_t>().swap(bits_);
  std::vector<uint32_t>().swap(rows_);
  std::vector<Info>().swap(info_);
  std::vector<uint64_t>().swap(hashes_);
  std::vector<uint32_t>().swap(slots_);
  // Reserves the arrays again at their normal size, which the swaps above gave away.
  set_limit(limit_);
  return more;
}

void NodeSetAutomaton::walked(uint64_t bytes, bool simulated) {
  if (!simulated) {
    bytes_since_reset_ += bytes;
    return;
  }
  simulated_bytes_ += bytes;
  // Stops at zero, since an unsigned wrap would keep `simulating` true almost without end.
  simulate_left_ = bytes >= simulate_left_ ? 0 : simulate_left_ - bytes;
}

size_t NodeSetAutomaton::memory() const {
  // Counts capacities, so room that is reserved but not yet used is included.
  return bits_.capacity() * sizeof(uint64_t) + rows_.capacity() * sizeof(uint32_t) +
         info_.capacity() * sizeof(Info) + hashes_.capacity() * sizeof(uint64_t) +
         slots_.capacity() * sizeof(uint32_t) + follow_.capacity() * sizeof(uint64_t) +
         accepts_.capacity() * sizeof(uint64_t) + follow_final_.capacity() * sizeof(Final) +
         bit_of_number_.capacity() * sizeof(uint32_t) + node_of_bit_.capacity() * sizeof(SyntaxNode*);
}

}  // namespace vornik
