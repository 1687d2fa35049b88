// The static facts of an automaton (see automaton_facts.h).
#include "match/automaton_facts.h"

#include <algorithm>
#include <utility>

#include "common/ascii_case.h"
#include "match/automaton_bytes.h"
#include "platform/byte_kernels.h"
#include "regex/expression_set.h"

namespace vornik {

namespace {

using scan::contains;

// Whether a transition can take the line feed.
bool takes_line_feed(const Transition& t) {
  switch (t.kind) {
    case kNodeLiteral: return t.literal == '\n';
    case kNodeClass:
    case kNodeMatchedClass: return contains(t.class_text, '\n');
    case kNodeNegatedClass: return !contains(t.class_text, '\n');
    default: return false;  // "." never takes it; anchors take no byte
  }
}

// Adds the bytes that a transition can take, in a record's body, to `taken`.
void add_taken_bytes(const Transition& t, bool fold, bool* taken) {
  bool in_class[256] = {};
  if (t.class_text)
    for (unsigned char c : *t.class_text) in_class[fold ? ascii_lower(c) : c] = true;
  for (unsigned b = 0; b < 256; ++b) {
    const uint8_t lb = fold ? ascii_lower(static_cast<uint8_t>(b)) : static_cast<uint8_t>(b);
    bool takes = false;
    switch (t.kind) {
      case kNodeLiteral: takes = b == t.literal || (fold && lb == ascii_lower(t.literal)); break;
      case kNodeAny: takes = b != '\n'; break;
      case kNodeClass:
      case kNodeMatchedClass: takes = b != 0 && in_class[lb]; break;
      case kNodeNegatedClass: takes = b != 0 && !in_class[lb]; break;
      default: break;  // anchors take no byte
    }
    if (takes) taken[b] = true;
  }
}

// The most bytes an attempt can take before the byte that enters `first`
// on its way to the first time it enters `last` (the first and the last
// state of the required text's chain), or -1 when a loop makes it
// unbounded: the longest path from the start state to a state with a
// transition into `first`, over states reached without passing `last`.
// `next` holds each state's transitions as target * 2 + bytes taken.
// `lead_bytes` receives every byte those attempts can take before it.
int64_t longest_lead(const ExpressionSet* s, bool fold, const std::vector<std::vector<uint32_t>>& next,
                     size_t first, size_t last, bool* lead_bytes) {
  const size_t n = next.size();
  // The states that can reach a transition into `first` without `last`.
  std::vector<std::vector<uint32_t>> back(n);
  for (size_t i = 0; i < n; ++i)
    if (i != last)
      for (uint32_t e : next[i])
        if (e / 2 != last) back[e / 2].push_back(static_cast<uint32_t>(i));
  std::vector<char> useful(n, 0);
  std::vector<uint32_t> stack;
  for (size_t i = 0; i < n; ++i)
    if (i != last)
      for (uint32_t e : next[i])
        if (e / 2 == first && !useful[i]) {
          useful[i] = 1;
          stack.push_back(static_cast<uint32_t>(i));
        }
  while (!stack.empty()) {
    uint32_t k = stack.back();
    stack.pop_back();
    for (uint32_t i : back[k])
      if (!useful[i]) {
        useful[i] = 1;
        stack.push_back(i);
      }
  }
  if (!useful[0]) return 0;  // nothing reaches `first`: no attempt succeeds
  // The bytes those attempts can take before it: the bytes of the
  // transitions between useful states.
  for (size_t i = 0; i < n; ++i) {
    if (!useful[i] || i == last) continue;
    for (const Transition& t : s->states[i].transitions) {
      const size_t j = t.target->number - 1;
      if (j == last || !useful[j]) continue;
      add_taken_bytes(t, fold, lead_bytes);
    }
  }
  // Longest path from the start over useful states, by an explicit
  // depth-first walk; meeting a state still on the walk is a loop.
  enum : char { kNew, kOpen, kDone };
  std::vector<char> mark(n, kNew);
  std::vector<int64_t> longest(n, 0);  // most bytes from the state to a transition into `first`
  std::vector<std::pair<uint32_t, size_t>> walk{{0, 0}};
  mark[0] = kOpen;
  while (!walk.empty()) {
    auto& [k, at] = walk.back();
    if (at < next[k].size()) {
      const uint32_t e = next[k][at++];
      const uint32_t j = e / 2;
      if (j == first && k != last) longest[k] = std::max<int64_t>(longest[k], 0);
      if (j == last || !useful[j]) continue;
      if (mark[j] == kOpen) return -1;
      if (mark[j] == kNew) {
        mark[j] = kOpen;
        walk.emplace_back(j, 0);
      }
      continue;
    }
    // All successors are done: fold them in.
    int64_t best = 0;
    for (uint32_t e : next[k]) {
      const uint32_t j = e / 2;
      if (j != last && useful[j]) best = std::max<int64_t>(best, longest[j] + (e & 1));
    }
    longest[k] = std::max(longest[k], best);
    mark[k] = kDone;
    walk.pop_back();
  }
  return longest[0];
}

}  // namespace

namespace {

constexpr int kMixed = -2, kNone = -1;

// The automaton as the text analyses read it: per state the one byte that
// enters it (kMixed: several, or a class; the start state counts as mixed,
// an attempt standing in it before any byte), the one state it is entered
// from (kMixed: several), its transitions as target * 2 + bytes taken, and
// whether it accepts. False when a transition can take the line feed (or
// the states are not numbered in order).
struct Chains {
  std::vector<int> byte_in;
  std::vector<int64_t> pred;
  std::vector<std::vector<uint32_t>> next;
  std::vector<bool> accepting;
  size_t edges = 0;
};

bool read_chains(const ExpressionSet* s, bool fold, Chains* c) {
  const size_t n = s->states.size();
  if (n < 2) return false;
  c->byte_in.assign(n, kNone);
  c->pred.assign(n, kNone);
  c->next.assign(n, {});
  c->accepting.assign(n, false);
  c->edges = 0;
  for (size_t i = 0; i < n; ++i) {
    const State& st = s->states[i];
    if (st.number != i + 1) return false;
    c->accepting[i] = st.expression_number != 0;
    for (const Transition& t : st.transitions) {
      if (takes_line_feed(t)) return false;
      const size_t j = t.target->number - 1;
      if (j >= n) return false;
      ++c->edges;
      const bool anchor = t.kind == kNodeStartAnchor || t.kind == kNodeEndAnchor;
      c->next[i].push_back(static_cast<uint32_t>(j * 2 + (anchor ? 0 : 1)));
      const bool letter = is_ascii_letter(t.literal);
      // With case ignored a letter takes both its cases: the text holds it
      // in lower case and is searched with case ignored.
      const int b = t.kind != kNodeLiteral ? kMixed : fold && letter ? ascii_lower(t.literal) : t.literal;
      c->byte_in[j] = c->byte_in[j] == kNone || c->byte_in[j] == b ? b : kMixed;
      c->pred[j] = c->pred[j] == kNone || c->pred[j] == static_cast<int64_t>(i) ? static_cast<int64_t>(i) : kMixed;
    }
  }
  c->byte_in[0] = kMixed;
  return true;
}

// The chain of literal bytes that enters state d, at most 64 of them, and
// the state it begins at.
std::string chain_into(const Chains& c, size_t d, size_t* first) {
  std::string chain(1, static_cast<char>(c.byte_in[d]));
  size_t k = d;
  while (chain.size() < 64 && c.pred[k] >= 0 && static_cast<size_t>(c.pred[k]) != k &&
         c.byte_in[static_cast<size_t>(c.pred[k])] >= 0) {
    k = static_cast<size_t>(c.pred[k]);
    chain.insert(chain.begin(), static_cast<char>(c.byte_in[k]));
  }
  *first = k;
  return chain;
}

}  // namespace

// A byte string that every match contains, read off the automaton: a state
// D that every path from the start state to an accepting state passes, and
// that only literal transitions of one byte c enter, is entered by taking c;
// when all transitions into D come from one state P that is itself entered
// only by a literal byte, the byte that entered P comes just before, and so
// on back. Transitions are counted whether or not an earlier transition of
// their state takes the byte first, which only adds paths: a state that
// passes this test also lies on every real path. Nothing is found (the text
// stays empty) when any transition can take the line feed, since only then
// does every attempt end inside the record in which it began, or when the
// set is too large to analyse cheaply.
void find_required_texts(const ExpressionSet* s, bool fold, size_t most, std::vector<RequiredText>* out) {
  out->clear();
  const size_t n = s->states.size();
  if (n > 4096 || most == 0) return;
  Chains c;
  if (!read_chains(s, fold, &c)) return;
  const std::vector<int>& byte_in = c.byte_in;
  const std::vector<std::vector<uint32_t>>& next = c.next;
  const std::vector<bool>& accepting = c.accepting;
  const size_t edges = c.edges;
  size_t budget = size_t{1} << 24;  // state and transition visits
  std::vector<uint32_t> seen(n, 0), stack;
  uint32_t round = 0;
  struct Found {
    std::string text;
    size_t first, last;
    int rarest;
  };
  std::vector<Found> found;
  for (size_t d = 1; d < n; ++d) {
    if (byte_in[d] < 0) continue;
    if (budget < n + edges) break;
    budget -= n + edges;
    // Does any accepting state stay reachable without passing d?
    ++round;
    bool passes_around = false;
    stack.assign(1, 0);
    seen[0] = round;
    while (!stack.empty() && !passes_around) {
      uint32_t k = stack.back();
      stack.pop_back();
      if (accepting[k]) passes_around = true;
      for (uint32_t e : next[k])
        if (const uint32_t j = e / 2; j != d && seen[j] != round) {
          seen[j] = round;
          stack.push_back(j);
        }
    }
    if (passes_around) continue;
    size_t k = d;
    std::string chain = chain_into(c, d, &k);
    bool known = false;
    for (const Found& f : found) known = known || f.text == chain;
    if (known) continue;
    int r = 1000;
    for (char b : chain) r = std::min(r, static_cast<int>(byte_commonness(static_cast<uint8_t>(b))));
    found.push_back({std::move(chain), k, d, r});
  }
  // The longest first; between chains of one length, the one whose rarest
  // byte is rarer (it stops the search less often), then the one met first.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.text.size() != b.text.size() ? a.text.size() > b.text.size() : a.rarest < b.rarest;
  });
  // A text inside another one stops the search wherever that one does.
  std::vector<Found> kept;
  for (Found& f : found) {
    bool inside = false;
    for (const Found& k : kept) inside = inside || k.text.find(f.text) != std::string::npos;
    if (!inside) kept.push_back(std::move(f));
    if (kept.size() == most) break;
  }
  // The one state from which end anchors enter the accepting states, when
  // nothing else enters them: a match is first recorded at its record's end,
  // just after the chain into that state.
  int64_t before_end = kNone;
  if (!accepting[0])
    for (size_t i = 0; i < n && before_end != kMixed; ++i)
      for (const Transition& t : s->states[i].transitions) {
        if (!accepting[t.target->number - 1]) continue;
        const bool ok = t.kind == kNodeEndAnchor && !accepting[i] &&
                        (before_end == kNone || before_end == static_cast<int64_t>(i));
        before_end = ok ? static_cast<int64_t>(i) : kMixed;
        if (!ok) break;
      }
  for (Found& f : kept) {
    RequiredText t;
    t.text = std::move(f.text);
    t.lead_bytes.fill(false);
    t.lead = longest_lead(s, fold, next, f.first, f.last, t.lead_bytes.data());
    // Only end anchors leave the chain's last state: the attempt enters it
    // once, at its record's end.
    const State& last = s->states[f.last];
    bool only_end = last.expression_number == 0 && !last.transitions.empty();
    for (const Transition& e : last.transitions) only_end = only_end && e.kind == kNodeEndAnchor;
    t.at_record_end = only_end || before_end == static_cast<int64_t>(f.last);
    if (t.at_record_end && !only_end) {
      // The copy at the record's end may be a later one than the first the
      // attempt takes, which the bound on the bytes before it is about.
      t.lead = -1;
      t.lead_bytes.fill(true);
    }
    out->push_back(std::move(t));
  }
}

void find_required(const ExpressionSet* s, bool fold, std::string* out, int64_t* lead, bool* lead_bytes) {
  std::vector<RequiredText> texts;
  find_required_texts(s, fold, 1, &texts);
  if (texts.empty()) {
    out->clear();
    *lead = -1;
    std::fill(lead_bytes, lead_bytes + 256, true);
    return;
  }
  *out = texts[0].text;
  *lead = texts[0].lead;
  std::copy(texts[0].lead_bytes.begin(), texts[0].lead_bytes.end(), lead_bytes);
}

// The byte sets of the first offsets that every attempt that succeeds
// takes (see start_filter.h): the bytes that the transitions d steps from
// the start state can take, anchors taking none; the sets end at the
// first offset where an accepting state is reached, and wherever the set
// is too large to follow cheaply (fewer sets only test less).
void find_start_sets(const ExpressionSet* s, bool fold, std::vector<ByteSet>* sets) {
  constexpr size_t kMaxDepth = 8;
  sets->clear();
  const size_t n = s->states.size();
  if (n == 0) return;
  std::vector<char> here(n, 0), next(n, 0);
  std::vector<uint32_t> stack;
  size_t budget = size_t{1} << 20;  // transition visits
  // Adds the states reached by anchors; true when one of them accepts.
  auto close = [&](std::vector<char>& in) {
    stack.clear();
    for (size_t i = 0; i < n; ++i)
      if (in[i]) stack.push_back(static_cast<uint32_t>(i));
    bool accepting = false;
    while (!stack.empty()) {
      const State& st = s->states[stack.back()];
      stack.pop_back();
      if (st.expression_number) accepting = true;
      for (const Transition& t : st.transitions) {
        if (t.kind != kNodeStartAnchor && t.kind != kNodeEndAnchor) continue;
        const size_t j = t.target->number - 1;
        if (j < n && !in[j]) {
          in[j] = 1;
          stack.push_back(static_cast<uint32_t>(j));
        }
      }
    }
    return accepting;
  };
  here[0] = 1;
  if (close(here)) return;
  while (sets->size() < kMaxDepth) {
    ByteSet bytes{};
    std::fill(next.begin(), next.end(), 0);
    for (size_t i = 0; i < n; ++i) {
      if (!here[i]) continue;
      for (const Transition& t : s->states[i].transitions) {
        if (t.kind == kNodeStartAnchor || t.kind == kNodeEndAnchor) continue;
        if (budget == 0) return;
        --budget;
        const size_t j = t.target->number - 1;
        if (j >= n) {
          sets->clear();
          return;
        }
        add_taken_bytes(t, fold, bytes.data());
        next[j] = 1;
      }
    }
    sets->push_back(bytes);
    if (close(next)) return;
    here.swap(next);
  }
}

// A cut of the automaton into chains: a walk from the start state over
// the states reached without passing a chosen state, where a state entered
// by a chain of literal bytes is chosen (and not walked past) once its
// chain is long enough, or when it accepts; failing that, a second walk
// also chooses a short chain that cannot grow by walking on (one of its
// transitions does not enter a longer chain).
// A state with one transition, a literal into a state entered only from
// it, hands its place to that state (every path through it goes on there).
// The walk failing to reach an accepting state shows that every match
// passes a chosen state, and so holds its chain.
namespace {

// One cut (see find_required_set): with `strict`, a state whose chain is
// short is walked past (other chains further on may be longer); without,
// it is chosen where its chains cannot grow by walking on. Gives the
// chains' first and last states; false when the walk reaches an accepting
// state or finds too many chains.
bool cut_chains(const Chains& c, size_t min_length, size_t max_strings, bool strict, std::vector<std::string>* out,
                std::vector<std::pair<size_t, size_t>>* chains) {
  const size_t n = c.next.size();
  out->clear();
  chains->clear();
  auto grows_into = [&](size_t d, uint32_t e) {
    const size_t j = e / 2;
    return (e & 1) && j != d && c.byte_in[j] >= 0 && c.pred[j] == static_cast<int64_t>(d);
  };
  std::vector<char> seen(n, 0), chosen(n, 0);
  std::vector<uint32_t> queue{0};
  seen[0] = 1;
  for (size_t qi = 0; qi < queue.size(); ++qi) {
    size_t k = queue[qi];
    if (k != 0 && c.byte_in[k] >= 0) {
      while (!c.accepting[k] && c.next[k].size() == 1 && grows_into(k, c.next[k][0])) k = c.next[k][0] / 2;
      seen[k] = 1;
      size_t first = k;
      std::string text = chain_into(c, k, &first);
      bool can_grow = !c.accepting[k];
      for (uint32_t e : c.next[k]) can_grow = can_grow && grows_into(k, e);
      // Strictly, a short chain is walked past unless its state accepts.
      if (text.size() >= min_length || c.accepting[k] || (!strict && !can_grow)) {
        if (!chosen[k]) {
          chosen[k] = 1;
          if (out->size() == max_strings) return false;
          out->push_back(std::move(text));
          chains->emplace_back(first, k);
        }
        continue;
      }
    }
    if (c.accepting[k]) return false;  // a match that passes no chosen state
    for (uint32_t e : c.next[k])
      if (!seen[e / 2]) {
        seen[e / 2] = 1;
        queue.push_back(e / 2);
      }
  }
  return !out->empty();
}

}  // namespace

void find_required_set(const ExpressionSet* s, bool fold, size_t min_length, size_t max_strings,
                       std::vector<std::string>* out, int64_t* lead, bool* lead_bytes) {
  out->clear();
  *lead = -1;
  std::fill(lead_bytes, lead_bytes + 256, true);
  const size_t n = s->states.size();
  if (n > (size_t{1} << 17)) return;
  Chains c;
  if (!read_chains(s, fold, &c)) return;
  std::vector<std::pair<size_t, size_t>> chains;  // first and last state
  if (!cut_chains(c, min_length, max_strings, true, out, &chains) &&
      !cut_chains(c, min_length, max_strings, false, out, &chains)) {
    out->clear();
    return;
  }
  // The bound before the first string a match holds: the largest of the
  // chains' bounds (each counts every path to its chain, some through the
  // others), with the bytes of all; none when that costs too much.
  // A chain entered straight from the start state, which nothing enters,
  // begins every attempt that takes it: nothing comes before it.
  std::fill(lead_bytes, lead_bytes + 256, false);
  int64_t most = 0;
  size_t budget = size_t{1} << 24;  // state and transition visits
  for (const auto& [first, last] : chains) {
    if (c.pred[first] == 0 && c.pred[0] == kNone) continue;
    if (budget < n + c.edges) {
      most = -1;
      break;
    }
    budget -= n + c.edges;
    const int64_t l = longest_lead(s, fold, c.next, first, last, lead_bytes);
    if (l < 0) {
      most = -1;
      break;
    }
    most = std::max(most, l);
  }
  if (most < 0) std::fill(lead_bytes, lead_bytes + 256, true);
  *lead = most;
}

// The bytes every successful attempt takes last before it first records a
// match: walking back from each accepting state over the transitions that
// enter it, as long as they are literal bytes, each path gives the string
// its last transitions take. A path stops at a transition that takes a
// class, any byte or nothing (an anchor), at the start state (an attempt
// may have begun there) and at `max_length` bytes; the string read so far
// is then what every attempt along it took. A string that holds another of
// the set adds nothing and is dropped.
void find_required_suffixes(const ExpressionSet* s, bool fold, size_t min_length, size_t max_length,
                            size_t max_strings, std::vector<std::string>* out) {
  out->clear();
  const size_t n = s->states.size();
  if (n < 2 || n > (size_t{1} << 17) || max_length == 0) return;
  // Per state the transitions into it: the state they leave and their
  // byte (-1: no literal byte).
  std::vector<std::vector<std::pair<uint32_t, int>>> into(n);
  for (size_t i = 0; i < n; ++i) {
    const State& st = s->states[i];
    if (st.number != i + 1) return;
    for (const Transition& t : st.transitions) {
      if (takes_line_feed(t)) return;
      const size_t j = t.target->number - 1;
      if (j >= n) return;
      const int b = t.kind != kNodeLiteral ? -1 : fold && is_ascii_letter(t.literal) ? ascii_lower(t.literal) : t.literal;
      into[j].emplace_back(static_cast<uint32_t>(i), b);
    }
  }
  std::vector<std::string> found;
  size_t budget = size_t{1} << 20;  // transition visits
  // (state, bytes taken after it so far), walked back depth first.
  struct Step {
    uint32_t state;
    std::string text;
  };
  std::vector<Step> walk;
  auto emit = [&](std::string&& text) {
    if (text.size() < min_length) return false;
    if (std::find(found.begin(), found.end(), text) == found.end()) found.push_back(std::move(text));
    return found.size() <= max_strings * 4 + 64;
  };
  for (size_t d = 0; d < n; ++d) {
    if (s->states[d].expression_number == 0) continue;
    if (d == 0) return;  // the start state accepts: a match may take no byte
    walk.push_back({static_cast<uint32_t>(d), std::string()});
    while (!walk.empty()) {
      Step step = std::move(walk.back());
      walk.pop_back();
      if (step.text.size() == max_length || step.state == 0 || into[step.state].empty()) {
        if (!emit(std::move(step.text))) return;
        continue;
      }
      for (const auto& [from, b] : into[step.state]) {
        if (budget-- == 0) return;
        if (b < 0) {
          if (!emit(std::string(step.text))) return;
          continue;
        }
        walk.push_back({from, static_cast<char>(b) + step.text});
      }
    }
  }
  // Drop the strings that hold another one.
  std::sort(found.begin(), found.end(),
            [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() < b.size() : a < b; });
  for (std::string& t : found) {
    bool holds = false;
    for (const std::string& kept : *out) holds = holds || t.find(kept) != std::string::npos;
    if (!holds) out->push_back(std::move(t));
  }
  if (out->size() > max_strings) out->clear();
}

std::string required_literal(const ExpressionSet* set, bool ignore_case, int64_t* lead, std::string* lead_bytes) {
  std::string text;
  int64_t bound;
  bool bytes[256];
  find_required(set, ignore_case, &text, &bound, bytes);
  if (lead) *lead = bound;
  if (lead_bytes) {
    lead_bytes->clear();
    for (unsigned b = 0; b < 256; ++b)
      if (bytes[b]) lead_bytes->push_back(static_cast<char>(b));
  }
  return text;
}

namespace {

// Adds to `bytes` every byte that `t` takes at a position that is neither
// a record start nor a record end, tested as the scan's walk over a state's
// transitions tests it; false for an anchor.
bool add_bytes_taken(const ExpressionSet* s, const Transition& t, bool fold, std::array<bool, 256>* bytes) {
  const std::string* text = t.class_text;
  if (fold && (t.kind == kNodeClass || t.kind == kNodeNegatedClass || t.kind == kNodeMatchedClass))
    text = scan::folded_class_text(s, t);
  for (unsigned v = 0; v < 256; ++v) {
    const uint8_t b = static_cast<uint8_t>(v);
    const uint8_t lb = fold ? ascii_lower(b) : b;
    bool takes = false;
    switch (t.kind) {
      case kNodeAny: takes = b != '\n'; break;
      case kNodeLiteral: takes = b == t.literal || (fold && lb == ascii_lower(t.literal)); break;
      case kNodeClass:
      case kNodeMatchedClass: takes = b && scan::contains(text, lb); break;
      case kNodeNegatedClass: takes = b && !scan::contains(text, lb); break;
      default: return false;
    }
    if (takes) (*bytes)[b] = true;
  }
  return true;
}

}  // namespace

bool find_start_anchor_bytes(const ExpressionSet* s, bool fold, StartAnchorBytes* out) {
  *out = StartAnchorBytes{};
  if (!s || s->on_demand || s->states.empty()) return false;
  const State& start = s->states.front();
  if (start.expression_number != 0 || start.look_ahead) return false;
  // At a record start the scan takes the first start anchor; the state it
  // enters then meets the record's first byte, no longer at a record start.
  const Transition* anchor = nullptr;
  for (const Transition& t : start.transitions) {
    if (t.kind == kNodeStartAnchor && !anchor) anchor = &t;
    else if (!add_bytes_taken(s, t, fold, &out->elsewhere)) return false;
  }
  const State* after = anchor ? anchor->target : nullptr;
  if (!after || after == &start || after->expression_number != 0 || after->look_ahead) return false;
  for (const Transition& t : after->transitions) {
    if (t.kind == kNodeEndAnchor) out->after_anchor['\n'] = true;
    else if (!add_bytes_taken(s, t, fold, &out->after_anchor)) return false;
  }
  return true;
}

}  // namespace vornik
