// The compact automaton that a set built on demand is walked on between the
// points where the full states are needed: each state is the bit set of the
// syntax graph's node set (the same identity as the construction's), its
// transitions a row of byte-class entries made as the walk reaches them, all
// in flat arrays of bounded size. The byte classes are the bytes that every
// node of the graph treats alike (for a/b text and '(a|b)*a(a|b){n,n}':
// 'a', 'b' and the rest).
//
// A transition is the union of the successors of every node of the state
// that takes the byte, which is what the construction's first transition for
// the byte carries. What a plain walk cannot decide alone is flagged: tags
// on the way, a look-ahead state, or a target whose accepting expression
// depends on the order in which the construction met its nodes (kStop).
//
// When the arrays are full they are cleared and the walk goes on from its
// current state. When they fill again after too few bytes, states are no
// longer kept for a while: each step computes the next node set directly
// (`step`), which stays linear and a few word operations per byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vornik {

struct SyntaxNode;

class NodeSetAutomaton {
 public:
  // States are named by where their rows begin (index times the row
  // length), so that a step needs no multiplication. Entries: the target
  // shifted by kShift with the flags below.
  enum : uint32_t { kAccept = 1, kStop = 2, kTags = 4, kTerminal = 8 };
  static constexpr uint32_t kShift = 4;
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
  static constexpr uint32_t kDead = 0xFFFFFFFEu;  // no node of the state takes the byte
  // The class of the bytes no node takes: dead in every state, so no row
  // holds it (the rows stay smaller, for the cache's sake).
  static constexpr uint8_t kNoClass = 0xFF;
  // Node sets wider than this many 64-bit words are left to the full states.
  static constexpr size_t kMaxWords = 16;

  // `fold`: the graph is of case-folded expressions and the scan lowers
  // each byte before it tests a class. `limit`: the bytes its arrays may take.
  NodeSetAutomaton(SyntaxNode* root, bool fold, size_t limit);

  // False when the graph is beyond this walk (matched classes, too many
  // nodes): the full states serve every step.
  bool usable() const { return usable_; }
  bool fold() const { return fold_; }
  size_t words() const { return words_; }
  uint8_t class_of(uint8_t b) const { return class_of_[b]; }
  const uint8_t* class_table() const { return class_of_; }
  // The entries of every kept state, `entry(state, cls)` at state + cls;
  // valid until `make` or `find`.
  const uint32_t* rows() const { return rows_.data(); }

  // The bit set of a sorted list of node numbers (into `bits`, `words()`
  // words); false when a number is no node of the graph's bit sets.
  bool bits_of(const std::vector<uint32_t>& numbers, uint64_t* bits) const;
  // The sorted node numbers of a bit set, and the nodes in that order.
  void nodes_of(const uint64_t* bits, std::vector<SyntaxNode*>* nodes) const;

  // The kept state of `bits` (found or added; adding may clear every
  // other state), with the accepting expression it was reached with.
  uint32_t find(const uint64_t* bits, uint32_t expression_number, uint32_t sequence_number);
  uint32_t entry(uint32_t state, uint8_t cls) const { return rows_[size_t{state} + cls]; }
  // Makes the entry of `state` for `cls`; when that clears the kept
  // states, `state` is given its new index. After it, `simulating()` may
  // have turned true: the caller goes on with `step` from `bits(state)`.
  uint32_t make(uint32_t& state, uint8_t cls);
  const uint64_t* bits(uint32_t state) const { return &bits_[size_t{state / stride_} * words_]; }
  bool anchors(uint32_t state) const { return info_[state / stride_].anchors; }
  uint32_t expression_number(uint32_t state) const { return info_[state / stride_].expression_number; }
  uint32_t sequence_number(uint32_t state) const { return info_[state / stride_].sequence_number; }

  // One step on node sets alone: `to` becomes the target of `from` for
  // `cls`; returns the entry flags (kDead when nothing takes the byte) and
  // the accepting expression of the target.
  uint32_t step(const uint64_t* from, uint8_t cls, uint64_t* to, uint32_t* expression_number,
                uint32_t* sequence_number) const;
  bool anchors(const uint64_t* bits) const;

  // The kept states of a few full states (named by `key`, which the caller
  // makes unique to the full state's node set), so that a walk that begins
  // in one finds its state without a look-up by node set.
  bool recall(uint64_t key, uint32_t* state) const {
    const Memo& m = memo_[key % memo_.size()];
    if (m.key != key) return false;
    *state = m.state;
    return true;
  }
  void remember(uint64_t key, uint32_t state) { memo_[key % memo_.size()] = Memo{key, state}; }

  bool simulating() const { return simulate_left_ > 0; }
  // The walk reports the bytes it took: kept states count them to tell a
  // cache that pays from one that thrashes, direct steps to end their stretch.
  void walked(uint64_t bytes, bool simulated);

  // Whether more than `at_most` states are reached from the start state on
  // bytes alone (anchors aside): a lower bound of the construction's
  // states. The kept states are cleared after it.
  bool more_states_than(size_t at_most);

  size_t memory() const;  // bytes held by the arrays
  uint64_t resets() const { return resets_; }
  // Changes whenever the kept states are cleared, which voids their names.
  uint64_t epoch() const { return epoch_; }
  uint64_t simulated_bytes() const { return simulated_bytes_; }
  size_t states() const { return info_.size(); }
  void set_limit(size_t bytes);

 private:
  struct Final {
    uint32_t expression_number = 0, sequence_number = 0;
    bool ambiguous = false;
    void add(const Final& f);
    bool operator==(const Final& o) const {
      return expression_number == o.expression_number && sequence_number == o.sequence_number &&
             ambiguous == o.ambiguous;
    }
  };
  struct Info {
    uint32_t expression_number = 0, sequence_number = 0;
    bool ambiguous = false;
    bool anchors = false;
  };
  uint32_t add(const uint64_t* bits, const Final& f);
  uint32_t lookup(const uint64_t* bits, uint64_t hash) const;
  uint64_t hash_of(const uint64_t* bits) const;
  void clear();
  void grow_table();

  bool usable_ = false;
  bool fold_;
  size_t words_ = 0;
  uint32_t classes_ = 0;
  uint32_t stride_ = 1;  // entries per row: the classes, at least one
  uint8_t class_of_[256] = {};
  std::vector<SyntaxNode*> node_of_bit_;
  std::vector<uint32_t> bit_of_number_;  // node number -> bit + 1 (0: none)
  std::vector<uint64_t> accepts_;         // by class * words
  std::vector<uint64_t> follow_;          // by bit * words
  std::vector<Final> follow_final_;       // by bit
  std::vector<uint8_t> follow_flags_;     // by bit: kStop (look-ahead), kTags
  std::vector<uint64_t> anchor_mask_, next_mask_;
  std::vector<uint64_t> final_mask_;  // nodes whose successors' closure holds an accepting node
  std::vector<uint64_t> start_;  // the start state's bits

  size_t limit_;
  size_t max_states_ = 0;
  std::vector<uint64_t> bits_;    // by state * words
  std::vector<uint32_t> rows_;    // by state * classes
  std::vector<Info> info_;        // by state
  std::vector<uint64_t> hashes_;  // by state
  std::vector<uint32_t> slots_;   // open addressing: state + 1, 0 empty
  mutable std::vector<uint64_t> scratch_;
  struct Memo {
    uint64_t key = ~uint64_t{0};
    uint32_t state = 0;
  };
  std::array<Memo, 64> memo_{};

  uint64_t resets_ = 0;
  uint64_t epoch_ = 0;
  uint64_t bytes_since_reset_ = 0;
  uint64_t simulate_left_ = 0;
  uint64_t simulated_bytes_ = 0;
};

}  // namespace vornik
