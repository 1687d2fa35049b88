// The start marks of the automaton scanner (see automaton_scan_marks.h).
#include "match/automaton_scan_marks.h"

#include <algorithm>
#include <cstring>

#include "common/bit_set_hash.h"
#include "match/automaton_tables.h"
#include "regex/expression_set.h"

namespace vornik::scan {

namespace {

// The backward states kept at once: with the largest forward sets the pass
// takes (kDenseStates states, 16 words) about 4.5 MiB.
constexpr size_t kMaxBackwardStates = 4096;
constexpr size_t kSlots = kMaxBackwardStates * 2;

bool has(const uint64_t* set, uint32_t q) { return (set[q >> 6] >> (q & 63)) & 1; }
void put(uint64_t* set, uint32_t q) { set[q >> 6] |= uint64_t{1} << (q & 63); }


// Looks the set over once: every state gets its row (and so its dense
// row), and the anchor states are noted.
bool prepare(ScanCache* cache, ExpressionSet* s, int mode, ReverseCache& rc) {
  rc.checked = true;
  const size_t n = s->states.size();
  if (!cache->usable || n == 0 || n > kDenseStates) return false;
  for (size_t i = 0; i < n; ++i)
    if (!cache->rows[mode][i] && !build_row(cache, s, mode, cache->state_of[i])) return false;
  if (cache->dense[mode].size() != n * 256) return false;
  rc.words = (n + 63) / 64;
  rc.anchors.assign(rc.words, 0);
  rc.end_anchors.assign(rc.words, 0);
  for (size_t i = 0; i < n; ++i) {
    if (cache->rows[mode][i]->anchors) put(rc.anchors.data(), static_cast<uint32_t>(i));
    for (const Transition& t : cache->state_of[i]->transitions)
      if (t.kind == kNodeEndAnchor) put(rc.end_anchors.data(), static_cast<uint32_t>(i));
  }
  rc.usable = true;
  return true;
}

void clear_states(ReverseCache& rc) {
  rc.sets.clear();
  rc.hashes.clear();
  rc.next.clear();
  rc.has_start.clear();
  rc.slots.assign(kSlots, 0);
}

// The backward state of `set`, made when new; `reset` tells whether the
// cache was cleared to make room (every earlier state number is then void).
int32_t intern(ReverseCache& rc, const uint64_t* set, bool* reset) {
  const size_t words = rc.words;
  const uint64_t h = hash_bit_set(set, words);
  *reset = false;
  for (int round = 0; round < 2; ++round) {
    size_t i = h & (kSlots - 1);
    for (;; i = (i + 1) & (kSlots - 1)) {
      const uint32_t v = rc.slots[i];
      if (!v) break;
      const size_t id = v - 1;
      if (rc.hashes[id] == h && std::memcmp(&rc.sets[id * words], set, words * sizeof(uint64_t)) == 0)
        return static_cast<int32_t>(id);
    }
    if (rc.hashes.size() < kMaxBackwardStates) {
      const size_t id = rc.hashes.size();
      rc.slots[i] = static_cast<uint32_t>(id + 1);
      rc.hashes.push_back(h);
      rc.sets.insert(rc.sets.end(), set, set + words);
      rc.next.insert(rc.next.end(), 256, -1);
      rc.has_start.push_back(has(set, 0) ? 1 : 0);
      return static_cast<int32_t>(id);
    }
    clear_states(rc);
    ++rc.resets;
    *reset = true;
  }
  return -1;  // not reached: an empty cache takes the set
}

}  // namespace

bool mark_starts(ScanCache* cache, ExpressionSet* s, int mode, int32_t filter, const MarkRegion& region,
                 std::vector<uint64_t>* bits) {
  ReverseCache& rc = cache->reverse[mode];
  if (!rc.checked) prepare(cache, s, mode, rc);
  if (!rc.usable) return false;
  const size_t n = s->states.size();
  const size_t words = rc.words;
  if (!rc.filter_known || rc.filter != filter) {
    rc.filter_known = true;
    rc.filter = filter;
    rc.accepting.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      const State* st = cache->state_of[i];
      rc.accepting[i] = st->expression_number != 0 &&
                        (filter == 0 || static_cast<int32_t>(st->expression_number) != filter);
    }
    clear_states(rc);
  }
  if (rc.slots.empty()) clear_states(rc);
  const uint32_t* dense = cache->dense[mode].data();
  const uint8_t* accepting = rc.accepting.data();

  std::vector<uint64_t> set(words, 0);
  std::vector<uint64_t> made(words, 0);
  // The states whose walk may still record a match past the region.
  switch (region.end) {
    case RegionEnd::kFails: break;
    case RegionEnd::kEndAnchor: set = rc.end_anchors; break;
    case RegionEnd::kMayGoOn:
      for (uint32_t q = 0; q < n; ++q) put(set.data(), q);
      break;
  }
  // The states that belong at a position with byte b, given the set at the
  // next position.
  auto step = [&](const uint64_t* after, uint8_t b, uint64_t* out) {
    std::memset(out, 0, words * sizeof(uint64_t));
    const uint32_t* column = dense + b;
    for (uint32_t q = 0; q < n; ++q) {
      const uint32_t e = column[size_t{q} << 8];
      if (e == kDeadEntry) continue;
      // No plain transition: a matched class decides, by an earlier byte.
      if (e == kNoPlain || accepting[e >> 3] || has(after, e >> 3)) put(out, q);
    }
  };

  bool reset = false;
  int32_t id = intern(rc, set.data(), &reset);
  const size_t span = region.to - region.from;
  bits->assign((span + 63) / 64, 0);
  uint64_t* out = bits->data();
  for (size_t p = region.to; p-- > region.from;) {
    const uint8_t b = region.buf[p];
    int32_t nid;
    if (p >= region.body_end) {
      // Inside the terminator an end anchor may match: the states that have
      // anchors belong whatever follows.
      step(&rc.sets[size_t(id) * words], b, made.data());
      for (size_t w = 0; w < words; ++w) made[w] |= rc.anchors[w];
      nid = intern(rc, made.data(), &reset);
    } else {
      nid = rc.next[size_t(id) * 256 + b];
      if (nid < 0) {
        step(&rc.sets[size_t(id) * words], b, made.data());
        const int32_t from_id = id;
        nid = intern(rc, made.data(), &reset);
        if (!reset) rc.next[size_t(from_id) * 256 + b] = nid;
      }
    }
    id = nid;
    if (rc.has_start[size_t(id)] || p == region.rec_start) {
      const size_t i = p - region.from;
      out[i >> 6] |= uint64_t{1} << (i & 63);
    }
  }
  return true;
}

size_t next_mark(const std::vector<uint64_t>& bits, size_t from, size_t p, size_t end) {
  if (p >= end) return end;
  size_t i = p - from;
  const size_t limit = end - from;
  size_t w = i >> 6;
  if (w >= bits.size()) return end;
  uint64_t word = bits[w] & (~uint64_t{0} << (i & 63));
  for (;;) {
    if (word) {
      const size_t j = (w << 6) + static_cast<size_t>(__builtin_ctzll(word));
      return j < limit ? from + j : end;
    }
    if (++w >= bits.size() || (w << 6) >= limit) return end;
    word = bits[w];
  }
}

}  // namespace vornik::scan
