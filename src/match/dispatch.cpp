// The engine dispatcher, match_string and get_tag (see dispatch.h).
#include "match/dispatch.h"

#include <cstring>
#include <utility>
#include <vector>

#include "input/record_buffer.h"
#include "keyword/keyword_engine.h"
#include "keyword/keyword_set.h"
#include "match/automaton_scan.h"
#include "regex/expression_set.h"

namespace vornik {

namespace {

// A record met in pieces is one record however many pieces it has, and a
// search that may meet it so finds no match that holds a terminator: every
// match lies in the record that holds its last byte, the current one. The
// keyword machine numbers the records it walked back over by the record
// ends it passed, counting a piece's end as one.
MatchRecord* in_one_record(const RecordBuffer* rb, MatchRecord* m) {
  if (m && rb->pieces) m->first_record_number = rb->record_number;
  return m;
}

}  // namespace

MatchRecord* find_next_match(RecordBuffer* rb, SearchRequest* request, MatchRecord* match) {
  switch (request->pattern_set ? request->pattern_set->engine_type : 0) {
    case kEngineAutomaton: return scan_automaton(rb, request, match);
    case kEngineMultiKeyword: return in_one_record(rb, search_keywords(rb, request, match));
    case kEngineShortKeyword: return search_short_keyword(rb, request, match);
    case kEngineLongKeyword: return search_long_keyword(rb, request, match);
    default: return nullptr;
  }
}

void choose_engine_type(PatternSet* set) {
  if (set->kind == kKindRegex) {
    set->engine_type = kEngineAutomaton;
    return;
  }
  const KeywordSet* ks = set->keyword_set;
  if (ks && ks->pattern_count >= 2) set->engine_type = kEngineMultiKeyword;
  else if (ks && ks->single && ks->single->length > 3) set->engine_type = kEngineLongKeyword;
  else set->engine_type = kEngineShortKeyword;
}

MatchRecord* match_string(PatternSet* set, uint32_t longest, int32_t expression_filter,
                          uint32_t tags_wanted, const uint8_t* string,
                          const uint8_t* record_start, uint32_t ignore_case) {
  static MatchRecord shared;
  RecordBuffer rb;
  size_t offset = static_cast<size_t>(string - record_start);
  size_t end = offset + std::strlen(reinterpret_cast<const char*>(string));
  rb.buf = const_cast<uint8_t*>(record_start);
  rb.record_number = 1;
  rb.scan_pos = offset;
  rb.rec_start = 0;
  rb.rec_end = end;
  rb.data_end = end;
  rb.term_len = 0;
  rb.loaded = true;
  rb.input_eof = true;
  SearchRequest request;
  request.pattern_set = set;
  request.longest = longest;
  request.expression_filter = expression_filter;
  request.tags_wanted = tags_wanted;
  request.ignore_case = ignore_case;
  request.scan_mode = kScanString;
  request.at_record_start = string == record_start;
  shared = MatchRecord();
  return find_next_match(&rb, &request, &shared);
}

bool get_tag(const MatchRecord* m, uint32_t level, uint32_t count, int64_t* offset,
             size_t* length) {
  if (!m) return false;
  if (level == 0 || count == 0) {
    *offset = m->match_index;
    *length = m->match_length;
    return true;
  }
  if (!m->tags_captured || !m->tag_table || level > 7 || count > 31) return false;
  const TagTable* t = m->tag_table;
  if (!(t->level_masks[level - 1] & (1u << (count - 1)))) return false;
  uint8_t code = static_cast<uint8_t>(level * 32 + count);
  for (const TagEntry& e : t->entries) {
    if (e.code != code) continue;
    if (e.length == 0) return false;
    *offset = static_cast<int64_t>(e.start_offset) + m->match_index;
    *length = e.length;
    return true;
  }
  return false;
}

namespace {

bool plain_transition(const Transition& t) {
  return t.start_tags.empty() && t.follow_end_tags.empty() && t.end_tags.empty() && t.target;
}

// A state that the search leaves by `kind` alone, with no tags on the way.
const State* only_step(const State* st, uint32_t kind) {
  if (st->expression_number != 0 || st->look_ahead || st->transitions.size() != 1) return nullptr;
  const Transition& t = st->transitions.front();
  return t.kind == kind && plain_transition(t) ? t.target : nullptr;
}

bool holds_any(const std::string& text, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (text.find(static_cast<char>(bytes[i])) != std::string::npos) return true;
  return false;
}

}  // namespace

bool matches_empty_records_only(const PatternSet* set) {
  if (!set || set->engine_type != kEngineAutomaton || !set->expression_set) return false;
  const ExpressionSet* s = set->expression_set;
  // A set built on demand has no transitions until the scan reaches them.
  if (s->on_demand || s->states.empty()) return false;
  const State* after_start = only_step(&s->states.front(), kNodeStartAnchor);
  const State* accepting = after_start ? only_step(after_start, kNodeEndAnchor) : nullptr;
  return accepting && accepting != after_start && accepting != &s->states.front() &&
         accepting->expression_number != 0 && accepting->sequence_number != 0 &&
         !accepting->look_ahead && accepting->transitions.empty();
}

bool searchable_in_pieces(const PatternSet* set, const uint8_t* bytes, size_t count, size_t longest) {
  if (!set || !set->keyword_set) return false;
  const KeywordSet* ks = set->keyword_set;
  switch (set->engine_type) {
    case kEngineShortKeyword:
    case kEngineLongKeyword:
      return ks->single && ks->single->length > 0 && ks->single->length <= longest &&
             !holds_any(ks->single->text, bytes, count);
    case kEngineMultiKeyword: {
      if (!ks->machine || !ks->machine->root) return false;
      // The trie from its root: every edge byte, and every keyword's length
      // as the depth of the node it ends at.
      std::vector<std::pair<const KeywordNode*, size_t>> pending{{ks->machine->root, 0}};
      size_t visited = 0;
      while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        // A machine that is not a tree (a damaged compiled file) is not
        // searched in pieces.
        if (++visited > ks->machine->nodes.size() + 1 || depth > longest) return false;
        for (const KeywordEdge& edge : node->edges) {
          for (size_t i = 0; i < count; ++i)
            if (edge.byte == bytes[i]) return false;
          if (!edge.child) return false;
          pending.emplace_back(edge.child, depth + 1);
        }
      }
      return true;
    }
    default:
      return false;
  }
}

void release_pattern_set(PatternSet* set) {
  if (!set) return;
  if (set->expression_set) release_expression_set(set->expression_set);
  if (set->keyword_set) release_keyword_set(set->keyword_set);
  delete set;
}

}  // namespace vornik
