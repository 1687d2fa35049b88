// The automaton against a reference matcher of its own: random expressions
// are generated as syntax trees, written out in the program's dialect and
// compiled and scanned as usual, while the reference runs a plain NFA
// simulation over the tree itself (leftmost match, longest or shortest),
// sharing nothing with the automaton construction. Every match of a scan,
// resumed the way the driver resumes, must be the same. GNU grep, where it
// is installed, is a second oracle for the matching-record counts on the
// part of the dialect the two share.
//
// The dialect drawn from: literals, '.', classes (ranges, the line feed,
// negated classes) that overlap one another, groups, alternation, '*', '+',
// '?', the anchors at the ends of a whole expression, sets of several
// expressions, with and without ignore case, in buffer and in record
// operation. Left out: tags (a deterministic automaton runs the paths of
// one match together, so what tags report is its own rule), matched
// classes, look-ahead, empty matches (never reported), and an anchor
// competing with a byte for one position: an end anchor where the
// expression could also go on with the line feed, a start anchor in a set
// of several expressions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../regex/regex_test_support.h"
#include "input/record_buffer.h"
#include "match/automaton_scan_internal.h"
#include "match/dispatch.h"
#include "platform/stream.h"
#include "regex/syntax_graph.h"
#include "scan_support.h"

namespace vornik {
namespace {

using test::automaton_set;
using test::SubjectFile;

using ByteSet = std::array<bool, 256>;

uint8_t lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

struct Tree {
  enum Kind { kByte, kCat, kAlt, kStar, kPlus, kOpt, kGroup } kind = kByte;
  ByteSet accepts{};   // kByte: the bytes it takes, case as written
  bool negated = false;  // kByte from a negated class: folding lowers what it excludes
  ByteSet listed{};    // kByte from a class: the bytes listed
  bool any = false;
  std::string text;    // kByte: as written in the program's dialect
  std::string grep_text;  // the same in POSIX ERE
  std::vector<std::unique_ptr<Tree>> kids;
};

// One expression: its tree and the anchors around the whole of it.
struct Expression {
  std::unique_ptr<Tree> tree;
  bool start_anchor = false;
  bool end_anchor = false;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  // `no_line_feed`: no atom takes the line feed (negated classes list it).
  std::unique_ptr<Tree> expression(bool no_line_feed) {
    no_line_feed_ = no_line_feed;
    return alternatives(2);
  }

  std::string subject(int max_length) {
    static const char bytes[] = "aabbcAB\n\nx";
    std::string s;
    const int n = pick(max_length + 1);
    for (int i = 0; i < n; ++i) s += bytes[pick(sizeof bytes - 1)];
    return s;
  }

 private:
  std::unique_ptr<Tree> leaf() {
    auto t = std::make_unique<Tree>();
    t->kind = Tree::kByte;
    const int k = pick(10);
    if (k < 4) {
      static const char letters[] = "abcAB";
      const char c = (!no_line_feed_ && pick(8) == 0) ? '\n' : letters[pick(5)];
      t->accepts[static_cast<uint8_t>(c)] = true;
      t->listed = t->accepts;
      t->text = c == '\n' ? "\\n" : std::string(1, c);
      t->grep_text = t->text;
      return t;
    }
    if (k < 5) {
      t->any = true;
      for (unsigned b = 1; b < 256; ++b) t->accepts[b] = b != '\n';
      t->text = t->grep_text = ".";
      return t;
    }
    // A class of one to three items; they overlap the other classes.
    static const char* items[] = {"a", "b", "c", "A", "B", "a-b", "b-c", "a-c", "A-B", "\\n"};
    static const char* spans[] = {"a", "b", "c", "A", "B", "ab", "bc", "abc", "AB", "\n"};
    t->negated = pick(3) == 0;
    std::string body, grep_body;
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) {
      int item = pick(10);
      if (item == 9 && no_line_feed_ && !t->negated) item = pick(9);
      body += items[item];
      if (item != 9) grep_body += items[item];
      for (const char* p = spans[item]; *p; ++p) t->listed[static_cast<uint8_t>(*p)] = true;
    }
    if (t->negated && no_line_feed_ && !t->listed['\n']) {
      body += "\\n";
      t->listed['\n'] = true;
    }
    for (unsigned b = 1; b < 256; ++b) t->accepts[b] = t->listed[b] != t->negated;
    t->text = std::string("[") + (t->negated ? (pick(2) ? "^" : "!") : "") + body + "]";
    // grep sees no line ends: a class of the line feed alone is a class of
    // nothing there, and its negation any byte.
    t->grep_text = !grep_body.empty() ? std::string("[") + (t->negated ? "^" : "") + grep_body + "]"
                   : t->negated       ? "."
                                      : "[a]";
    return t;
  }
  std::unique_ptr<Tree> atom(int depth) {
    if (depth > 0 && pick(4) == 0) {
      auto g = std::make_unique<Tree>();
      g->kind = Tree::kGroup;
      g->kids.push_back(alternatives(depth - 1));
      return g;
    }
    return leaf();
  }
  std::unique_ptr<Tree> sequence(int depth) {
    auto s = std::make_unique<Tree>();
    s->kind = Tree::kCat;
    const int n = 1 + pick(4);
    for (int i = 0; i < n; ++i) {
      std::unique_ptr<Tree> a = atom(depth);
      const int c = pick(8);
      if (c < 3) {
        auto r = std::make_unique<Tree>();
        r->kind = c == 0 ? Tree::kStar : c == 1 ? Tree::kPlus : Tree::kOpt;
        r->kids.push_back(std::move(a));
        a = std::move(r);
      }
      s->kids.push_back(std::move(a));
    }
    return s;
  }
  std::unique_ptr<Tree> alternatives(int depth) {
    auto a = std::make_unique<Tree>();
    a->kind = Tree::kAlt;
    a->kids.push_back(sequence(depth));
    while (pick(3) == 0 && a->kids.size() < 4) a->kids.push_back(sequence(depth));
    return a;
  }

  std::mt19937 rng_;
  bool no_line_feed_ = false;
};

// The tree in the program's dialect (or in POSIX ERE). A group's
// parentheses are the only ones written: a closure's operand is always a
// single atom or a group, and an alternation stands at the top or in a
// group.
std::string write(const Tree& t, bool grep) {
  switch (t.kind) {
    case Tree::kByte: return grep ? t.grep_text : t.text;
    case Tree::kCat: {
      std::string s;
      for (const auto& k : t.kids) s += write(*k, grep);
      return s;
    }
    case Tree::kAlt: {
      std::string s;
      for (const auto& k : t.kids) s += (s.empty() ? "" : "|") + write(*k, grep);
      return s;
    }
    case Tree::kStar: return write(*t.kids[0], grep) + "*";
    case Tree::kPlus: return write(*t.kids[0], grep) + "+";
    case Tree::kOpt: return write(*t.kids[0], grep) + "?";
    case Tree::kGroup: return "(" + write(*t.kids[0], grep) + ")";
  }
  return "";
}

std::string write(const Expression& e, bool grep) {
  std::string body = write(*e.tree, grep);
  if (e.start_anchor || e.end_anchor) body = "(" + body + ")";
  return (e.start_anchor ? "^" : "") + body + (e.end_anchor ? "$" : "");
}

bool nullable(const Tree& t) {
  switch (t.kind) {
    case Tree::kByte: return false;
    case Tree::kCat:
      for (const auto& k : t.kids)
        if (!nullable(*k)) return false;
      return true;
    case Tree::kAlt:
      for (const auto& k : t.kids)
        if (nullable(*k)) return true;
      return false;
    case Tree::kStar:
    case Tree::kOpt: return true;
    case Tree::kPlus:
    case Tree::kGroup: return nullable(*t.kids[0]);
  }
  return false;
}

bool takes_line_feed(const Tree& t) {
  if (t.kind == Tree::kByte) return t.accepts['\n'];
  for (const auto& k : t.kids)
    if (takes_line_feed(*k)) return true;
  return false;
}

// A Thompson NFA over the trees of a set: byte tests, epsilon splits, and
// one final state per expression.
class Reference {
 public:
  Reference(const std::vector<Expression>& set, bool fold) : fold_(fold) {
    for (size_t i = 0; i < set.size(); ++i) {
      const int final_state = add(kFinal);
      states_[final_state].expression = static_cast<int>(i);
      const int entry = build(*set[i].tree, final_state);
      entries_.push_back(entry);
      anchors_.push_back({set[i].start_anchor, set[i].end_anchor});
    }
  }

  // The ends of the nonempty matches that begin at `s` within [s, hi), in
  // ascending order, the anchors honoured.
  std::vector<size_t> ends(const std::string& d, size_t s, size_t hi) const {
    std::vector<size_t> out;
    const bool at_start = s == 0 || d[s - 1] == '\n';
    std::vector<char> now(states_.size(), 0), next(states_.size(), 0);
    std::vector<int> stack;
    auto close = [&](std::vector<char>& in) {
      stack.clear();
      for (size_t i = 0; i < in.size(); ++i)
        if (in[i]) stack.push_back(static_cast<int>(i));
      while (!stack.empty()) {
        const State& st = states_[static_cast<size_t>(stack.back())];
        stack.pop_back();
        if (st.kind != kSplit) continue;
        for (int o : {st.out1, st.out2})
          if (o >= 0 && !in[static_cast<size_t>(o)]) {
            in[static_cast<size_t>(o)] = 1;
            stack.push_back(o);
          }
      }
    };
    bool alive = false;
    for (size_t i = 0; i < entries_.size(); ++i)
      if (!anchors_[i].first || at_start) {
        now[static_cast<size_t>(entries_[i])] = 1;
        alive = true;
      }
    if (!alive) return out;
    close(now);
    for (size_t p = s; p < hi; ++p) {
      std::fill(next.begin(), next.end(), 0);
      const uint8_t b = static_cast<uint8_t>(d[p]);
      bool any = false;
      for (size_t i = 0; i < states_.size(); ++i)
        if (now[i] && states_[i].kind == kTest && takes(states_[i], b)) {
          next[static_cast<size_t>(states_[i].out1)] = 1;
          any = true;
        }
      if (!any) break;
      close(next);
      const size_t e = p + 1;
      const bool at_end = e < d.size() ? d[e] == '\n' : d.back() != '\n';
      for (size_t i = 0; i < states_.size(); ++i)
        if (next[i] && states_[i].kind == kFinal &&
            (!anchors_[static_cast<size_t>(states_[i].expression)].second || at_end)) {
          out.push_back(e);
          break;
        }
      now.swap(next);
    }
    return out;
  }

 private:
  enum Kind { kTest, kSplit, kFinal };
  struct State {
    Kind kind;
    const Tree* test = nullptr;
    int out1 = -1, out2 = -1;
    int expression = -1;
  };
  int add(Kind k) {
    states_.push_back(State{k});
    return static_cast<int>(states_.size() - 1);
  }
  bool takes(const State& st, uint8_t b) const {
    const Tree& t = *st.test;
    if (!fold_ || t.any) return t.accepts[b];
    // Case ignored, a letter stands for the class of its two cases.
    bool listed = false;
    for (unsigned c = 0; c < 256; ++c)
      if (t.listed[c] && lower(static_cast<uint8_t>(c)) == lower(b)) listed = true;
    return b != 0 && listed != t.negated;
  }
  int build(const Tree& t, int next) {
    switch (t.kind) {
      case Tree::kByte: {
        const int s = add(kTest);
        states_[static_cast<size_t>(s)].test = &t;
        states_[static_cast<size_t>(s)].out1 = next;
        return s;
      }
      case Tree::kCat:
        for (size_t i = t.kids.size(); i-- > 0;) next = build(*t.kids[i], next);
        return next;
      case Tree::kAlt: {
        int entry = build(*t.kids[0], next);
        for (size_t i = 1; i < t.kids.size(); ++i) {
          const int split = add(kSplit);
          const int other = build(*t.kids[i], next);
          states_[static_cast<size_t>(split)].out1 = entry;
          states_[static_cast<size_t>(split)].out2 = other;
          entry = split;
        }
        return entry;
      }
      case Tree::kStar:
      case Tree::kPlus: {
        const int split = add(kSplit);
        const int body = build(*t.kids[0], split);
        states_[static_cast<size_t>(split)].out1 = body;
        states_[static_cast<size_t>(split)].out2 = next;
        return t.kind == Tree::kStar ? split : body;
      }
      case Tree::kOpt: {
        const int split = add(kSplit);
        const int body = build(*t.kids[0], next);
        states_[static_cast<size_t>(split)].out1 = body;
        states_[static_cast<size_t>(split)].out2 = next;
        return split;
      }
      case Tree::kGroup: return build(*t.kids[0], next);
    }
    return next;
  }

  bool fold_;
  std::vector<State> states_;
  std::vector<int> entries_;
  std::vector<std::pair<bool, bool>> anchors_;
};

struct Options {
  bool longest = true;
  bool fold = false;
  bool record = false;  // record operation (-B): a match stays in its record
  bool all = false;     // after a match, go on after it in its record (-a)
};

size_t record_end(const std::string& d, size_t q) {
  const size_t lf = d.find('\n', q);
  return lf == std::string::npos ? d.size() : lf;
}

// Every match as "start+length", the search resumed as the driver resumes
// it: at the next record, or with -a after the match inside its record.
std::vector<std::string> reference_scan(const Reference& r, const std::string& d, const Options& o) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < d.size()) {
    size_t s = pos, e = 0;
    for (; s < d.size(); ++s) {
      const size_t hi = o.record ? std::min(d.size(), record_end(d, s) + 1) : d.size();
      std::vector<size_t> ends = r.ends(d, s, hi);
      if (ends.empty()) continue;
      e = o.longest ? ends.back() : ends.front();
      break;
    }
    if (s >= d.size()) break;
    out.push_back(std::to_string(s) + "+" + std::to_string(e - s));
    const size_t end_of_last = record_end(d, e - 1);
    pos = o.all && e < end_of_last ? e : end_of_last + 1;
  }
  return out;
}

// The same through the record buffer and the scanner. The file buffer
// holds the whole subject, so buffer offsets are file offsets.
std::vector<std::string> program_scan(PatternSet* ps, const std::string& d, const Options& o) {
  SubjectFile file(d, 4096, line_feed_finder());
  RecordBuffer& rb = file.rb;
  std::vector<std::string> out;
  if (next_record(&rb)) {
    rb.scan_pos = rb.rec_start;
    for (int guard = 0; guard < 1000; ++guard) {
      SearchRequest q;
      q.pattern_set = ps;
      q.longest = o.longest;
      q.ignore_case = o.fold;
      q.scan_mode = o.record ? kScanRecord : kScanBuffer;
      MatchRecord m;
      if (!find_next_match(&rb, &q, &m)) break;
      out.push_back(std::to_string(m.match_start) + "+" + std::to_string(m.match_length));
      const size_t match_end = m.match_start + m.match_length;
      if (o.all && match_end < rb.rec_end) {
        clear_pins(&rb);
        rb.scan_pos = match_end;
        continue;
      }
      if (rb.at_eof) break;
      clear_pins(&rb);
      if (!next_record(&rb)) break;
      rb.scan_pos = rb.rec_start;
    }
  }
  return out;
}

// A random set: one expression, anchored or not, or two or three without
// anchors. An anchored expression never matches empty, and one with an end
// anchor never takes the line feed.
std::vector<Expression> random_set(Generator& g) {
  std::vector<Expression> set;
  const int n = g.pick(4) == 0 ? 2 + g.pick(2) : 1;
  for (int i = 0; i < n; ++i) {
    Expression e;
    const bool anchored = n == 1 && g.pick(3) == 0;
    e.end_anchor = anchored && g.pick(2);
    e.start_anchor = anchored && (!e.end_anchor || g.pick(2));
    e.tree = g.expression(e.end_anchor);
    if (anchored && nullable(*e.tree)) e.start_anchor = e.end_anchor = false;
    set.push_back(std::move(e));
  }
  return set;
}

std::string describe(const std::vector<Expression>& set) {
  std::string s;
  for (const Expression& e : set) s += (s.empty() ? "'" : " '") + write(e, false) + "'";
  return s;
}

test::SetPtr compile(const std::vector<Expression>& set) {
  std::vector<std::string> texts;
  for (const Expression& e : set) texts.push_back(write(e, false));
  return test::compile_list(texts);
}

TEST(ReferenceMatcher, RandomExpressionsMatchLikeTheReference) {
  Generator g(20261225);
  int sets = 0, with_matches = 0;
  for (int round = 0; round < 2500; ++round) {
    std::vector<Expression> set = random_set(g);
    test::SetPtr compiled = compile(set);
    ASSERT_TRUE(compiled) << describe(set);
    PatternSet ps = automaton_set(compiled.get());
    ++sets;
    for (int k = 0; k < 2; ++k) {
      const std::string subject = g.subject(24);
      Options o;
      o.longest = g.pick(3) != 0;
      o.fold = g.pick(3) == 0;
      o.record = g.pick(3) == 0;
      o.all = g.pick(2) == 0;
      const Reference reference(set, o.fold);
      const auto want = reference_scan(reference, subject, o);
      const auto got = program_scan(&ps, subject, o);
      ASSERT_EQ(got, want) << describe(set) << " on " << ::testing::PrintToString(subject)
                           << (o.longest ? " longest" : " shortest") << (o.fold ? " -i" : "")
                           << (o.record ? " -B" : "") << (o.all ? " -a" : "");
      if (!want.empty()) ++with_matches;
    }
  }
  // Most comparisons are of scans that found something.
  EXPECT_GT(with_matches, sets);
}

// The same with every set built on demand, in caches that are cleared at
// nearly every new state or never.
TEST(ReferenceMatcher, OnDemandAutomataMatchLikeTheReference) {
  Generator g(20261226);
  for (int round = 0; round < 1000; ++round) {
    std::vector<Expression> set = random_set(g);
    set_on_demand_limits(1, round % 2 ? 1 : size_t{1} << 20);
    test::SetPtr compiled = compile(set);
    ASSERT_TRUE(compiled) << describe(set);
    ASSERT_NE(compiled->on_demand, nullptr);
    folded_expression_set(compiled.get());
    set_on_demand_limits(0, 0);
    PatternSet ps = automaton_set(compiled.get());
    for (int k = 0; k < 2; ++k) {
      const std::string subject = g.subject(24);
      Options o;
      o.longest = g.pick(3) != 0;
      o.fold = g.pick(3) == 0;
      o.record = g.pick(3) == 0;
      o.all = g.pick(2) == 0;
      const Reference reference(set, o.fold);
      ASSERT_EQ(program_scan(&ps, subject, o), reference_scan(reference, subject, o))
          << describe(set) << " on " << ::testing::PrintToString(subject) << (o.longest ? " longest" : " shortest")
          << (o.fold ? " -i" : "") << (o.record ? " -B" : "") << (o.all ? " -a" : "") << " round " << round;
    }
  }
}

// The overlaps of classes, negated classes and '.' that once lost matches,
// as fixed cases besides the random ones.
TEST(ReferenceMatcher, OverlappingNodesKeepEveryMatch) {
  struct Case {
    const char* expression;
    const char* subject;
    Options options;
    std::vector<std::string> want;
  } cases[] = {
      {"[ab]x|[bc]y", "by\n", {}, {"0+2"}},
      {"[^b]x|.y", "ay\n", {}, {"0+2"}},
      {"[^a]y|.+z", "bz\nbbz\n", {}, {"0+2", "3+3"}},
      {"[\\na]y|.+z", "az\n", {}, {"0+2"}},
      {"cc[^a]|.+c+", "ccbcc\n", {}, {"0+5"}},
      {"^(([^!]+!)?([^!]+)|.+!([^!]+!)([^!]+))$", "foo!bar!bas\n", {}, {"0+11"}},
      {"ab|Ac", "ac\nAC\n", {true, true}, {"0+2", "3+2"}},
      // '.' takes no line feed, so this stays unmatched.
      {"x.y|x\\nz", "x\ny\n", {}, {}},
      {"[a-c]x|[b-d]y|[c-e]z", "bycz dz\n", {true, false, false, true}, {"0+2", "2+2", "5+2"}},
      {"[^a]+|b+c", "bbc\n", {}, {"0+4"}},
      {"[^a]+|b+c", "bbc\n", {false}, {"0+1"}},
  };
  for (const auto& c : cases) {
    test::SetPtr compiled = test::compile_list({c.expression});
    ASSERT_TRUE(compiled);
    PatternSet ps = automaton_set(compiled.get());
    EXPECT_EQ(program_scan(&ps, c.subject, c.options), c.want) << c.expression << " on " << c.subject;
  }
}

// GNU grep in the C locale counts the records with a match; so must the
// program, for expressions that never match empty and take no line feed
// (grep sees no line ends), with and without ignore case.
TEST(ReferenceMatcher, RecordCountsEqualGnuGrep) {
  if (std::system("LC_ALL=C grep -E -c x /dev/null >/dev/null 2>&1") != 256) GTEST_SKIP() << "no GNU grep";
  Generator g(4711);
  char tmpl[] = "/tmp/vornik-grep-XXXXXX";
  int fd = mkstemp(tmpl);
  std::string subject;
  for (int i = 0; i < 40; ++i) subject += g.subject(12) + "\n";
  for (char& c : subject)
    if (c == 'x') c = 'c';
  if (::write(fd, subject.data(), subject.size()) != static_cast<ssize_t>(subject.size())) std::abort();
  close(fd);
  int compared = 0;
  for (int round = 0; round < 300; ++round) {
    Expression e;
    e.tree = g.expression(true);
    if (nullable(*e.tree) || takes_line_feed(*e.tree)) continue;
    e.start_anchor = g.pick(4) == 0;
    e.end_anchor = g.pick(4) == 0;
    const bool fold = g.pick(3) == 0;
    std::vector<Expression> set;
    set.push_back(std::move(e));
    test::SetPtr compiled = compile(set);
    ASSERT_TRUE(compiled);
    PatternSet ps = automaton_set(compiled.get());
    Options o;
    o.record = true;
    o.fold = fold;
    const size_t ours = program_scan(&ps, subject, o).size();
    const std::string command = std::string("LC_ALL=C grep -E -c ") + (fold ? "-i " : "") + "'" +
                                write(set[0], true) + "' " + tmpl;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(read) << command;
    EXPECT_EQ(ours, std::strtoul(line, nullptr, 10)) << command;
    ++compared;
  }
  unlink(tmpl);
  EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace vornik
