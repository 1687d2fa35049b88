// Whether one failed attempt rules out the rest of its record (see
// automaton_record_failure.h).
#include "match/automaton_record_failure.h"

#include <utility>
#include <vector>

#include "match/automaton_tables.h"
#include "regex/expression_set.h"

namespace vornik::scan {

namespace {

// The pair walk costs states squared times 256 steps: small sets only.
constexpr size_t kMostStates = 128;

bool judge(ScanCache* cache, ExpressionSet* s, int mode, int32_t filter) {
  const size_t n = s->states.size();
  if (!cache->usable || s->on_demand || s->anchored || n == 0 || n > kMostStates) return false;
  for (size_t i = 0; i < n; ++i) {
    Row* r = cache->rows[mode][i];
    if (!r) r = build_row(cache, s, mode, cache->state_of[i]);
    if (!r || r->anchors) return false;
  }
  if (cache->dense[mode].size() != n * 256) return false;
  const uint32_t* dense = cache->dense[mode].data();
  std::vector<char> accepting(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const State* st = cache->state_of[i];
    accepting[i] = st->expression_number != 0 &&
                   (filter == 0 || static_cast<int32_t>(st->expression_number) != filter);
  }
  if (accepting[0]) return false;
  // The states the earlier attempt can stand in before it has accepted:
  // each takes every byte but the line feed, which none takes (a line feed
  // inside the record would end the earlier attempt and leave later ones
  // free).
  std::vector<char> reached(n, 0);
  std::vector<uint32_t> stack{0};
  reached[0] = 1;
  while (!stack.empty()) {
    const uint32_t q = stack.back();
    stack.pop_back();
    for (unsigned b = 0; b < 256; ++b) {
      const uint32_t e = dense[(size_t{q} << 8) | b];
      if (b == '\n') {
        if (e != kDeadEntry) return false;
        continue;
      }
      if (e == kDeadEntry || e == kNoPlain) return false;
      const uint32_t j = e >> 3;
      if (j >= n) return false;
      if (!accepting[j] && !reached[j]) {
        reached[j] = 1;
        stack.push_back(j);
      }
    }
  }
  // The pairs: the earlier attempt in a reached state, the later one just
  // begun; then both take the same bytes.
  std::vector<char> seen(n * n, 0);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint32_t q = 0; q < n; ++q)
    if (reached[q]) {
      seen[size_t{q} * n] = 1;
      pairs.emplace_back(q, 0);
    }
  while (!pairs.empty()) {
    const auto [a, b] = pairs.back();
    pairs.pop_back();
    for (unsigned c = 0; c < 256; ++c) {
      if (c == '\n') continue;
      const uint32_t eb = dense[(size_t{b} << 8) | c];
      if (eb == kDeadEntry) continue;  // the later attempt fails
      if (eb == kNoPlain) return false;
      const uint32_t ea = dense[(size_t{a} << 8) | c];
      if (ea == kDeadEntry || ea == kNoPlain) return false;
      const uint32_t a2 = ea >> 3, b2 = eb >> 3;
      if (b2 >= n) return false;
      if (accepting[a2]) continue;  // the earlier attempt has its match
      if (accepting[b2]) return false;
      if (!seen[size_t{a2} * n + b2]) {
        seen[size_t{a2} * n + b2] = 1;
        pairs.emplace_back(a2, b2);
      }
    }
  }
  return true;
}

}  // namespace

bool failure_ends_record(ScanCache* cache, ExpressionSet* s, int mode, int32_t filter) {
  Prefilter& pre = cache->prefilter[mode];
  if (!pre.failure_known || pre.failure_filter != filter) {
    pre.failure_known = true;
    pre.failure_filter = filter;
    pre.failure_ends_record = judge(cache, s, mode, filter);
  }
  return pre.failure_ends_record;
}

}  // namespace vornik::scan
