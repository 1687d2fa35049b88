// The regular-expression parser: turns every expression of a set into one
// syntax graph with tag marks and per-expression tag tables, then has the
// automaton built from it (see compile.h).
//
// Groups nest as deep as the user writes them, so the parser keeps its own
// stack of open sequences instead of recursing; the tag-mark walks are
// iterative too and visit each node once, so closures over closures cannot
// make them loop.
#include "regex/compile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii_case.h"
#include "common/compile_error.h"
#include "common/escapes.h"
#include "common/pattern_source.h"
#include "common/work_text.h"
#include "regex/syntax_graph.h"

namespace vornik {

namespace {

constexpr int kMaxTagLevel = 7;
constexpr int kMaxTagCount = 31;
constexpr size_t kClassLimit = 255;

enum TokenKind { kTokenAtom, kTokenGroup, kTokenClosure, kTokenLookAhead };

// One sequence being parsed; when it meets "(" it also holds the group being
// collected while the group's alternatives are parsed above it on the stack.
struct SequenceFrame {
  const char* stops = "|";
  bool look_ahead_allowed = false;
  SyntaxNode* current = nullptr;
  SyntaxNode* next = nullptr;
  SyntaxNode* previous = nullptr;
  SyntaxNode* first = nullptr;
  uint8_t pending_end_tag = 0;
  TokenKind last_token = kTokenAtom;
  // The group in progress.
  SyntaxNode* group = nullptr;
  SyntaxNode* group_alternative = nullptr;
  uint32_t group_level = 0;
  uint32_t group_count = 0;
};

SyntaxNode* last_of_chain(SyntaxNode* n) {
  while (n->next) n = n->next;
  return n;
}

class Parser {
 public:
  // `fold`: every letter is read as its lower case, for the automaton that
  // a search with case ignored runs (it tests each byte lower-cased).
  Parser(SyntaxGraph& graph, bool fold) : graph_(graph), fold_(fold) {}

  // Parses one expression text (after its marker byte); returns its root or
  // nullptr when no alternative yields a sequence or the text is refused
  // (then `failure` tells why).
  SyntaxNode* parse_expression(const uint8_t* text, uint32_t expression_index,
                               uint32_t expression_number, TagTable* table);

  uint32_t tags_used = 0;
  CompileStatus failure = kCompileOk;

 private:
  SyntaxNode* parse_sequence();
  bool begin_sequence(SequenceFrame& f);
  SyntaxNode* end_sequence();
  // Runs the tokens of the top frame until it ends (true) or opens a group
  // and pushes the group's first alternative (false; also when it refuses
  // the expression).
  bool run_tokens();
  void finish_token(SequenceFrame& f);
  // Hands the result of an alternative to the frame below; true when a
  // further alternative was pushed.
  bool alternative_done(SyntaxNode* alternative);
  void closure(SequenceFrame& f, uint8_t op);
  void parse_class(SyntaxNode* node);
  void resolve_end_anchors();
  void mark_tag_start(SyntaxNode* entry, uint8_t code);
  void mark_tag_end(SyntaxNode* node, uint8_t code);
  TagList* add_to_tag_list(TagList* list, uint8_t code);
  // Marks the expression refused; the parse then unwinds to
  // parse_expression, which gives up the text.
  void refuse(CompileStatus why) {
    if (failure == kCompileOk) failure = why;
  }
  bool at_stop(const SequenceFrame& f) const {
    return *cursor_ == 0 || std::strchr(f.stops, *cursor_) != nullptr;
  }

  SyntaxGraph& graph_;
  bool fold_;
  const uint8_t* cursor_ = nullptr;
  uint32_t expression_index_ = 0;
  uint32_t scan_depth_ = 1;
  uint32_t level_ = 0;
  uint32_t level_counters_[8] = {};
  uint32_t tag_count_ = 0;
  uint32_t compile_masks_[8] = {};
  bool atom_seen_ = false;
  std::vector<SyntaxNode*> pending_end_anchors_;
  std::vector<SequenceFrame> stack_;
  std::vector<SyntaxNode*> walk_;
  std::vector<uint32_t> visited_;  // walk stamp per node number
  uint32_t walk_stamp_ = 0;
};

SyntaxNode* Parser::parse_expression(const uint8_t* text, uint32_t expression_index,
                                     uint32_t expression_number, TagTable* table) {
  cursor_ = text;
  expression_index_ = expression_index;
  level_ = 0;
  std::memset(level_counters_, 0, sizeof level_counters_);
  tag_count_ = 0;
  std::memset(compile_masks_, 0, sizeof compile_masks_);
  atom_seen_ = false;

  SyntaxNode* expression = nullptr;
  for (;;) {
    SyntaxNode* sequence = parse_sequence();
    if (failure != kCompileOk) return nullptr;
    resolve_end_anchors();
    if (sequence && expression) {
      SyntaxNode* split = graph_.make_node();
      SyntaxNode* join = graph_.make_node();
      split->kind = kNodeEpsilon;
      split->second_kind = kEdgeEpsilon;
      split->next = expression;
      split->second = sequence;
      SyntaxNode* a = last_of_chain(expression);
      SyntaxNode* b = last_of_chain(sequence);
      a->kind = b->kind = kNodeEpsilon;
      a->next = b->next = join;
      expression = split;
    } else if (sequence) {
      expression = sequence;
    }
    if (*cursor_ == '|') ++cursor_;
    if (*cursor_ == 0) break;
  }

  if (table) {
    table->tag_count = tag_count_;
    table->entries.clear();
    for (int level = 1; level <= kMaxTagLevel && compile_masks_[level - 1]; ++level)
      for (int count = 1; count <= kMaxTagCount; ++count)
        if (compile_masks_[level - 1] & (1u << (count - 1))) {
          TagEntry e;
          e.code = static_cast<uint8_t>(level * 32 + count);
          table->entries.push_back(e);
        }
  }
  if (expression) {
    SyntaxNode* final_node = last_of_chain(expression);
    final_node->expression_number = expression_number;
    final_node->sequence_number = expression_index + 1;
  }
  return expression;
}

bool Parser::begin_sequence(SequenceFrame& f) {
  f.look_ahead_allowed = scan_depth_ == 1;
  ++scan_depth_;
  f.current = graph_.make_node();
  if (at_stop(f)) {
    // Nothing to parse; the node is not linked anywhere.
    graph_.release_last_node(f.current);
    f.current = nullptr;
    --scan_depth_;
    return false;
  }
  return true;
}

SyntaxNode* Parser::parse_sequence() {
  stack_.clear();
  stack_.push_back(SequenceFrame());
  stack_.back().stops = "|";
  if (!begin_sequence(stack_.back())) {
    stack_.clear();
    return nullptr;
  }
  for (;;) {
    if (!run_tokens()) {  // a group alternative was pushed, or a refusal
      if (failure != kCompileOk) return nullptr;
      continue;
    }
    SyntaxNode* first = end_sequence();
    if (stack_.empty()) return first;
    // Either a further alternative is pushed or the group is complete and
    // the sequence below goes on; the loop runs whichever is on top.
    alternative_done(first);
    if (failure != kCompileOk) return nullptr;
  }
}

SyntaxNode* Parser::end_sequence() {
  SequenceFrame& f = stack_.back();
  if ((f.last_token == kTokenGroup || f.last_token == kTokenClosure) && f.pending_end_tag) {
    mark_tag_end(f.current, f.pending_end_tag);
    f.pending_end_tag = 0;
  }
  if (!f.first) graph_.release_last_node(f.current);
  --scan_depth_;
  SyntaxNode* first = f.first;
  stack_.pop_back();
  return first;
}

bool Parser::alternative_done(SyntaxNode* a) {
  SequenceFrame& f = stack_.back();
  if (!a || *cursor_ == 0) {
    refuse(*cursor_ == 0 ? kCompileUnbalancedRegex : kCompileMalformedRegex);
    return false;
  }
  SyntaxNode* g = f.group;
  if (f.group_alternative) {
    SyntaxNode* b = f.group_alternative;
    SyntaxNode* split = *cursor_ == ')' ? g : graph_.make_node();
    split->kind = kNodeEpsilon;
    split->second_kind = kEdgeEpsilon;
    split->next = b;
    split->second = a;
    SyntaxNode* join = graph_.make_node();
    SyntaxNode* lb = last_of_chain(b);
    SyntaxNode* la = last_of_chain(a);
    lb->kind = la->kind = kNodeEpsilon;
    lb->next = la->next = join;
    f.group_alternative = split;
  } else {
    f.group_alternative = a;
    if (*cursor_ == ')') {
      g->kind = kNodeEpsilon;
      g->next = a;
    }
  }
  if (*cursor_ != ')') {
    ++cursor_;  // past "|"
    stack_.push_back(SequenceFrame());
    stack_.back().stops = ")|";
    if (!begin_sequence(stack_.back())) {
      stack_.pop_back();
      return alternative_done(nullptr);
    }
    return true;
  }
  // The group is complete.
  if (f.group_level <= kMaxTagLevel && f.group_count <= kMaxTagCount) {
    uint32_t level = f.group_level;
    ++level_counters_[level - 1];
    ++tag_count_;
    compile_masks_[level - 1] |= 1u << (f.group_count - 1);
    uint8_t code = static_cast<uint8_t>(level * 32 + f.group_count);
    f.pending_end_tag = code;
    mark_tag_start(g, code);
  }
  f.next = last_of_chain(g);
  --level_;
  f.group = nullptr;
  f.group_alternative = nullptr;
  f.last_token = kTokenGroup;
  finish_token(f);
  return false;
}

// Steps 3.4 and 3.5 of a token: advance the sequence and the cursor.
void Parser::finish_token(SequenceFrame& f) {
  if (f.last_token != kTokenClosure && f.last_token != kTokenLookAhead) {
    f.previous = f.current;
    if (!f.first) {
      f.first = f.current;
      atom_seen_ = true;
    }
    f.current = f.next;
  }
  if (*cursor_) ++cursor_;
}

bool Parser::run_tokens() {
  for (;;) {
    SequenceFrame& f = stack_.back();
    if (at_stop(f)) return true;
    SyntaxNode* n = f.current;
    f.next = graph_.make_node();
    n->next = f.next;
    TokenKind token = kTokenAtom;
    uint8_t c = *cursor_;
    switch (c) {
      case '.':
        n->kind = kNodeAny;
        break;
      case '^':
        if (!f.first && !atom_seen_) {
          n->kind = kNodeStartAnchor;
        } else {
          n->kind = kNodeLiteral;
          n->literal = '^';
        }
        break;
      case '$':
        n->kind = kNodeLiteral;
        n->literal = '$';
        pending_end_anchors_.push_back(n);
        break;
      case '[':
        ++cursor_;
        if (*cursor_ == '!' || *cursor_ == '^') {
          n->kind = kNodeNegatedClass;
          ++cursor_;
        } else if (*cursor_ == '#') {
          n->kind = kNodeMatchedClass;
          ++cursor_;
        } else {
          n->kind = kNodeClass;
        }
        parse_class(n);
        break;
      case '?':
      case '+':
      case '*':
        if (!f.previous || f.previous->kind == kNodeStartAnchor) {
          refuse(kCompileMalformedRegex);
          return false;
        }
        closure(f, c);
        token = kTokenClosure;
        break;
      case '@':
        if (f.look_ahead_allowed) {
          n->look_ahead = 1;
          graph_.release_last_node(f.next);
          n->next = nullptr;
          f.next = nullptr;
          token = kTokenLookAhead;
        } else {
          n->kind = kNodeLiteral;
          n->literal = '@';
        }
        break;
      case '(': {
        tags_used = 1;
        graph_.release_last_node(f.next);
        n->next = nullptr;
        f.next = nullptr;
        f.group = n;
        f.group_alternative = nullptr;
        f.group_level = level_ + 1;
        f.group_count = level_ + 1 <= 8 ? level_counters_[level_] + 1 : 1u << 30;
        ++level_;
        if (f.pending_end_tag) {
          mark_tag_end(n, f.pending_end_tag);
          f.pending_end_tag = 0;
        }
        ++cursor_;  // past "("
        stack_.push_back(SequenceFrame());
        stack_.back().stops = ")|";
        if (!begin_sequence(stack_.back())) {
          // A group without a first alternative ('()', '(|') is refused.
          stack_.pop_back();
          alternative_done(nullptr);
        }
        return false;
      }
      default:
        n->kind = kNodeLiteral;
        n->literal = decode_escape(cursor_);
        if (fold_) n->literal = ascii_lower(n->literal);
        break;
    }
    f.last_token = token;
    if (token == kTokenAtom && f.pending_end_tag) {
      mark_tag_end(n, f.pending_end_tag);
      f.pending_end_tag = 0;
    }
    finish_token(f);
  }
}

void Parser::closure(SequenceFrame& f, uint8_t op) {
  SyntaxNode* p = f.previous;
  SyntaxNode* n = f.current;
  SyntaxNode* d = f.next;
  SyntaxNode* e = graph_.make_node();
  uint32_t fresh = e->number;
  *e = *p;
  e->end_tags = nullptr;
  p->start_tags = nullptr;
  p->number = fresh;
  p->kind = kNodeEpsilon;
  p->next = e;
  n->kind = kNodeEpsilon;
  if (op == '*' || op == '+') {
    n->second_kind = kEdgeLoopBack;
    n->second = e;
  }
  if (op == '*' || op == '?') {
    p->second_kind = kEdgeEpsilon;
    p->second = d;
  }
  if (n->end_tags) {
    d->end_tags = n->end_tags;
    n->end_tags = nullptr;
  }
  f.current = d;
}

void Parser::parse_class(SyntaxNode* node) {
  std::string stored;
  // An item is one member character or escape; `raw` is its first byte.
  auto read_item = [](const uint8_t*& p, uint8_t& raw) -> uint8_t {
    raw = *p;
    if (raw == 0 || raw == ']') return raw;
    return decode_escape(p);
  };
  auto step = [](const uint8_t*& p) {
    if (*p) ++p;
  };
  const uint8_t* p = cursor_;
  uint8_t raw = 0;
  uint8_t value = read_item(p, raw);
  uint8_t previous = 0;
  // Past the limit the members are read but no longer stored, so the
  // bracket text never spills into literals.
  auto store = [&](uint8_t b) {
    if (stored.size() < kClassLimit) stored.push_back(static_cast<char>(fold_ ? ascii_lower(b) : b));
  };
  while (raw != 0 && raw != ']') {
    const uint8_t* q = p;
    step(q);
    uint8_t following_raw = 0;
    uint8_t following = read_item(q, following_raw);
    bool range_end_consumed = false;
    if (value != '-') {
      store(value);
    } else if (previous == 0 || raw == '\\' || following_raw == ']' || previous > following) {
      store('-');
    } else {
      for (unsigned b = previous + 1u; b <= following; ++b) store(static_cast<uint8_t>(b));
      range_end_consumed = true;
    }
    previous = value;
    if (range_end_consumed) {
      step(q);
      following = read_item(q, following_raw);
    }
    p = q;
    raw = following_raw;
    value = following;
  }
  cursor_ = p;
  size_t nul = stored.find('\0');
  if (nul != std::string::npos) stored.resize(nul);
  node->class_text = graph_.make_class_text(std::move(stored));
}

void Parser::resolve_end_anchors() {
  for (SyntaxNode* d : pending_end_anchors_) {
    if (d->kind != kNodeLiteral || d->literal != '$') continue;
    bool anchor = true;
    for (SyntaxNode* n = d->next; n && n->next; n = n->next)
      if (n->kind != kNodeEpsilon) {
        anchor = false;
        break;
      }
    if (anchor) {
      d->kind = kNodeEndAnchor;
      d->literal = 0;
    }
  }
  pending_end_anchors_.clear();
}

TagList* Parser::add_to_tag_list(TagList* list, uint8_t code) {
  if (!list) {
    list = graph_.make_tag_list();
    uint8_t index[4];
    int n = 0;
    for (uint32_t v = expression_index_; v; v >>= 8) index[n++] = static_cast<uint8_t>(v & 0xFF);
    list->push_back(static_cast<uint8_t>(n));
    while (n) list->push_back(index[--n]);
    list->push_back(code);
    list->push_back(0);
    return list;
  }
  size_t start = 1 + (*list)[0];
  for (size_t i = start; i + 1 < list->size(); ++i)
    if ((*list)[i] == code) return list;
  list->insert(list->end() - 1, code);
  return list;
}

void Parser::mark_tag_start(SyntaxNode* entry, uint8_t code) {
  if (visited_.size() < graph_.node_counter + 1) visited_.resize(graph_.node_counter + 1, 0);
  ++walk_stamp_;
  walk_.clear();
  walk_.push_back(entry);
  while (!walk_.empty()) {
    SyntaxNode* n = walk_.back();
    walk_.pop_back();
    if (visited_[n->number] == walk_stamp_) continue;
    visited_[n->number] = walk_stamp_;
    // The second edge is visited after everything the primary part reaches.
    if ((n->second_kind == kEdgeEpsilon || n->second_kind == kEdgeLoopBack) && n->second)
      walk_.push_back(n->second);
    if (n->kind == kNodeEpsilon) {
      if (n->next) walk_.push_back(n->next);
    } else if (n->kind != kNodeEmpty) {
      n->start_tags = add_to_tag_list(n->start_tags, code);
    }
  }
}

void Parser::mark_tag_end(SyntaxNode* node, uint8_t code) {
  if (visited_.size() < graph_.node_counter + 1) visited_.resize(graph_.node_counter + 1, 0);
  ++walk_stamp_;
  for (SyntaxNode* n = node; n && visited_[n->number] != walk_stamp_;) {
    visited_[n->number] = walk_stamp_;
    n->end_tags = add_to_tag_list(n->end_tags, code);
    if ((n->second_kind == kEdgeEpsilon || n->second_kind == kEdgeLoopBack) && n->second)
      n = n->second;
    else
      break;
  }
}

// The never-matching expression that stands for a set whose texts yield
// no alternative at all ('|'): an empty class, which takes no byte, before
// the first expression's final node.
SyntaxNode* never_matching(SyntaxGraph& graph, uint32_t expression_number) {
  SyntaxNode* node = graph.make_node();
  SyntaxNode* final_node = graph.make_node();
  node->kind = kNodeClass;
  node->class_text = graph.make_class_text(std::string());
  node->next = final_node;
  final_node->expression_number = expression_number;
  final_node->sequence_number = 1;
  return node;
}

// The texts (after their marker byte) of a set, delivered again.
class StoredTextSource : public PatternTextSource {
 public:
  explicit StoredTextSource(const std::vector<std::pair<std::string, uint32_t>>& texts) : texts_(texts) {}
  const uint8_t* next_pattern_text(uint8_t* buf, size_t size, uint32_t* expression_number) override {
    if (next_ >= texts_.size() || size < 2) return nullptr;
    const std::string& text = texts_[next_].first;
    *expression_number = texts_[next_].second;
    ++next_;
    const size_t n = std::min(text.size(), size - 2);
    buf[0] = 1;
    std::memcpy(buf + 1, text.data(), n);
    buf[n + 1] = 0;
    return buf;
  }

 private:
  const std::vector<std::pair<std::string, uint32_t>>& texts_;
  size_t next_ = 0;
};

// The expressions of a set are alternatives of one root: each new one is
// joined under an epsilon split with what came before.
SyntaxNode* join_alternative(SyntaxGraph& graph, SyntaxNode* root, SyntaxNode* expression) {
  if (!root) return expression;
  SyntaxNode* split = graph.make_node();
  split->kind = kNodeEpsilon;
  split->second_kind = kEdgeEpsilon;
  split->next = root;
  split->second = expression;
  return split;
}

// Sets whose whole construction outgrows this are searched on demand.
constexpr size_t kDefaultSearchBudget = size_t{48} << 20;
// The full states' cache; the compact automaton's is half as large again
// (see LazyAutomaton::compact), and both stay well within 64 MiB.
constexpr size_t kDefaultCacheLimit = size_t{16} << 20;
size_t search_budget = kDefaultSearchBudget;
size_t cache_limit = kDefaultCacheLimit;
bool whole_required = false;
bool probe_enabled = true;

// What a set built on demand keeps: the graph its states are made from.
struct OnDemand {
  SyntaxGraph graph;
  std::unique_ptr<LazyAutomaton> automaton;
  ~OnDemand() { automaton.reset(); }  // before the graph it walks
};

ExpressionSet* compile(PatternTextSource& source, uint32_t expression_count, bool fold,
                       CompileError* error) {
  *error = CompileError();
  SyntaxGraph graph;
  Parser parser(graph, fold);
  std::vector<TagTable> tables(expression_count);
  std::vector<uint8_t> text(kPatternTextSize);
  std::vector<std::pair<std::string, uint32_t>> texts;
  SyntaxNode* root = nullptr;
  uint32_t index = 0;
  uint32_t expression_number = 0;
  uint32_t first_number = 0;
  while (const uint8_t* got = source.next_pattern_text(text.data(), text.size(), &expression_number)) {
    if (tables.size() <= index) tables.resize(index + 1);
    // The marker byte is skipped.
    const uint8_t* body = got[0] ? got + 1 : got;
    texts.emplace_back(reinterpret_cast<const char*>(body), expression_number);
    if (index == 0) first_number = expression_number;
    SyntaxNode* expression = parser.parse_expression(body, index, expression_number, &tables[index]);
    ++index;
    if (parser.failure != kCompileOk) {
      error->status = parser.failure;
      error->sequence_number = index;
      error->expression_number = expression_number;
      error->text = std::move(texts.back().first);
      return nullptr;
    }
    if (!expression) continue;
    root = join_alternative(graph, root, expression);
  }
  if (!root) {
    if (index == 0) return nullptr;
    root = never_matching(graph, first_number);
  }
  // Owned at once: what a construction that exceeds its budget has built
  // goes with it.
  auto set = std::make_unique<ExpressionSet>();
  // A search need not wait for a whole construction that is bound to fail.
  const bool on_demand =
      (!whole_required && probe_enabled && construction_certainly_exceeds(root, fold, search_budget)) ||
      build_automaton(root, graph.node_counter, set.get(), fold, whole_required ? 0 : search_budget) !=
          kCompileOk;
  if (on_demand) {
    if (whole_required) {
      error->status = kCompileNoMemory;
      return nullptr;
    }
    set = std::make_unique<ExpressionSet>();
    auto owner = std::make_shared<OnDemand>();
    const uint32_t node_count = graph.node_counter;
    owner->graph = std::move(graph);
    owner->automaton = std::make_unique<LazyAutomaton>(root, node_count, set.get(), fold);
    owner->automaton->set_cache_limit(cache_limit);
    set->on_demand = owner->automaton.get();
    set->on_demand_owner = owner;
    State* start = set->on_demand->enter(set->start_state());
    uint8_t anchored = 1;
    for (const Transition& t : start->transitions)
      if (t.kind != kNodeStartAnchor) anchored = 0;
    set->anchored = anchored;
  }
  set->expression_count = static_cast<int32_t>(index);
  set->tags_used = parser.tags_used;
  if (parser.tags_used) {
    set->tag_tables = std::move(tables);
    for (TagTable& t : set->tag_tables) std::memset(t.level_masks, 0, sizeof t.level_masks);
    set->has_tag_tables = true;
  }
  if (!on_demand) {
    for (auto& t : graph.class_texts) set->class_texts.push_back(std::move(t));
    for (auto& l : graph.tag_lists) set->tag_lists.push_back(std::move(l));
  }
  if (!fold) {
    set->source_texts = std::move(texts);
    set->has_source_texts = true;
  }
  return set.release();
}

}  // namespace

bool on_demand_construction_agrees(PatternTextSource& source, uint32_t expression_count, bool fold,
                                   std::string* difference) {
  SyntaxGraph graph;
  Parser parser(graph, fold);
  std::vector<TagTable> tables(expression_count + 1);
  std::vector<uint8_t> text(kPatternTextSize);
  SyntaxNode* root = nullptr;
  uint32_t index = 0, expression_number = 0;
  while (const uint8_t* got = source.next_pattern_text(text.data(), text.size(), &expression_number)) {
    if (tables.size() <= index) tables.resize(index + 1);
    const uint8_t* body = got[0] ? got + 1 : got;
    SyntaxNode* expression = parser.parse_expression(body, index, expression_number, &tables[index]);
    ++index;
    if (parser.failure != kCompileOk) return false;
    if (!expression) continue;
    root = join_alternative(graph, root, expression);
  }
  if (!root) return false;
  ExpressionSet full, lazy;
  if (build_automaton(root, graph.node_counter, &full, fold) != kCompileOk) return false;
  // The full construction's node sets, recovered by building it again on
  // demand in its own (breadth-first) order.
  ExpressionSet again;
  LazyAutomaton reference(root, graph.node_counter, &again, fold);
  for (size_t i = 0; i < again.states.size(); ++i) reference.expand(&again.states[i]);
  if (again.states.size() != full.states.size()) {
    *difference = "state counts differ";
    return false;
  }
  // Depth first, last made first: another order of creation.
  LazyAutomaton on_demand(root, graph.node_counter, &lazy, fold);
  std::vector<const State*> stack{&lazy.states.front()};
  while (!stack.empty()) {
    const State* st = stack.back();
    stack.pop_back();
    if (on_demand.expanded(st)) continue;
    on_demand.expand(st);
    for (const Transition& t : st->transitions)
      if (!on_demand.expanded(t.target)) stack.push_back(t.target);
  }
  std::map<std::vector<uint32_t>, const State*> by_nodes;
  for (const State& st : again.states) by_nodes[reference.node_numbers(&st)] = &st;
  if (lazy.states.size() != again.states.size()) {
    *difference = "state counts differ on demand";
    return false;
  }
  for (const State& st : lazy.states) {
    auto found = by_nodes.find(on_demand.node_numbers(&st));
    if (found == by_nodes.end()) {
      *difference = "a state of no full counterpart";
      return false;
    }
    const State& other = *found->second;
    // The full construction and its rebuild agree state by state.
    const State& original = full.states[other.number - 1];
    if (original.transitions.size() != other.transitions.size()) {
      *difference = "rebuild differs";
      return false;
    }
    if (st.expression_number != other.expression_number || st.sequence_number != other.sequence_number ||
        st.look_ahead != other.look_ahead || st.transitions.size() != other.transitions.size()) {
      *difference = "state " + std::to_string(st.number) + " differs";
      return false;
    }
    for (size_t i = 0; i < st.transitions.size(); ++i) {
      const Transition& a = st.transitions[i];
      const Transition& b = other.transitions[i];
      const bool same_text = (!a.class_text && !b.class_text) ||
                             (a.class_text && b.class_text && *a.class_text == *b.class_text);
      if (a.kind != b.kind || a.literal != b.literal || !same_text || a.start_tags != b.start_tags ||
          a.end_tags != b.end_tags || a.follow_end_tags != b.follow_end_tags ||
          on_demand.node_numbers(a.target) != reference.node_numbers(b.target) ||
          original.transitions[i].kind != b.kind || original.transitions[i].target->number != b.target->number) {
        *difference = "transition " + std::to_string(i) + " of state " + std::to_string(st.number) + " differs";
        return false;
      }
    }
  }
  return true;
}

ExpressionSet* compile_expressions(PatternTextSource& source, int release,
                                   uint32_t expression_count, CompileError* error) {
  (void)release;  // the graph is always released once the automaton exists
  return compile(source, expression_count, false, error);
}

void (*folded_failure_hook)(const CompileError& error) = nullptr;

void set_whole_construction(bool required) { whole_required = required; }

void set_construction_probe(bool enabled) { probe_enabled = enabled; }

void set_on_demand_limits(size_t budget, size_t limit) {
  search_budget = budget ? budget : kDefaultSearchBudget;
  cache_limit = limit ? limit : kDefaultCacheLimit;
}

ExpressionSet* folded_expression_set(ExpressionSet* set) {
  if (!set || !set->has_source_texts) return nullptr;
  if (!set->folded_made) {
    set->folded_made = true;
    StoredTextSource source(set->source_texts);
    CompileError error;
    const auto count = static_cast<uint32_t>(set->source_texts.size());
    set->folded.reset(compile(source, count, true, &error));
    if (error.status != kCompileOk && folded_failure_hook) folded_failure_hook(error);
  }
  return set->folded.get();
}

}  // namespace vornik
