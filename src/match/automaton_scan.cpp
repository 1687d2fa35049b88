// Engine type 1: the automaton scanner (see automaton_scan.h).
//
// An attempt is a run of transitions from the start state; its first
// transition pins where the match starts, where a failed attempt resumes and
// in which record it began. The first transition of a state that accepts the
// byte at the scan position is taken, so an attempt never backtracks; a
// failed one resumes one byte after its start. All positions are offsets into
// the record buffer, which may move its data whenever a record is read.
#include "match/automaton_scan.h"

#include <cstring>
#include <memory>
#include <string>

#include "input/record_buffer.h"
#include "regex/expression_set.h"

namespace vornik {

namespace {

inline uint8_t lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

inline bool contains(const std::string* text, uint8_t b) {
  return text && !text->empty() && std::memchr(text->data(), b, text->size()) != nullptr;
}

class Scanner {
 public:
  Scanner(RecordBuffer* rb, SearchRequest* q, MatchRecord* m, ExpressionSet* s)
      : r_(rb), q_(q), m_(m), s_(s) {}

  MatchRecord* run();

 private:
  bool accepts(const State* st) const {
    return st->expression_number != 0 &&
           (q_->expression_filter == 0 ||
            static_cast<int32_t>(st->expression_number) != q_->expression_filter);
  }
  bool done_at(const State* st) const {
    return accepts(st) && !(q_->longest && !st->transitions.empty());
  }
  bool at_end_test() const {
    if (r_->term_len) return r_->rec_end <= r_->scan_pos && r_->scan_pos < r_->rec_end + r_->term_len;
    return r_->scan_pos == r_->rec_end;
  }
  void clear_pinned() {
    for (size_t& p : r_->pinned) p = kNoPos;
  }
  State* step_state(State* st);
  State* take_transition(const Transition& t, size_t advance, size_t retry_offset, size_t end);
  State* try_end_anchor(State* st);
  void apply_tags(const Transition& t, size_t offset, size_t advance);
  void abandon(bool rewind);
  void reset_tags();
  const std::string* folded(const Transition& t);
  void settle_on_last_byte();

  RecordBuffer* r_;
  SearchRequest* q_;
  MatchRecord* m_;
  ExpressionSet* s_;
};

void Scanner::reset_tags() {
  if (s_->has_tag_tables)
    for (TagTable& t : s_->tag_tables) std::memset(t.level_masks, 0, sizeof t.level_masks);
  q_->tags_wanted = (q_->tags_wanted && s_->tags_used) ? 1 : 0;
  q_->tag_tables = s_->has_tag_tables && !s_->tag_tables.empty() ? s_->tag_tables.data() : nullptr;
  if (!q_->tag_tables) q_->tags_wanted = 0;
}

const std::string* Scanner::folded(const Transition& t) {
  if (!t.folded_class_text) {
    auto text = std::make_unique<std::string>(t.class_text ? *t.class_text : std::string());
    for (char& c : *text) c = static_cast<char>(lower(static_cast<uint8_t>(c)));
    t.folded_class_text = text.get();
    s_->folded_texts.push_back(std::move(text));
  }
  return t.folded_class_text;
}

State* Scanner::take_transition(const Transition& t, size_t advance, size_t retry_offset, size_t end) {
  State* target = t.target;
  if (target->look_ahead) {
    q_->look_ahead_passed = 1;
    r_->pinned[kPinMatchLast] = end;
  }
  if (accepts(target)) {
    m_->sequence_number = static_cast<int32_t>(target->sequence_number);
    m_->expression_number = target->expression_number;
    if (!q_->look_ahead_passed) r_->pinned[kPinMatchLast] = end;
  }
  if (!m_->first_record_number) {
    m_->first_record_number = r_->record_number;
    r_->pinned[kPinMatchStart] = r_->scan_pos;
    r_->pinned[kPinRetryPos] = r_->scan_pos + retry_offset;
    r_->pinned[kPinMatchRecStart] = r_->rec_start;
  }
  if (q_->tags_wanted) apply_tags(t, r_->scan_pos - r_->pinned[kPinMatchStart], advance);
  r_->scan_pos += advance;
  return target;
}

State* Scanner::step_state(State* st) {
  const uint8_t b = r_->buf[r_->scan_pos];
  const bool fold = q_->ignore_case != 0;
  const uint8_t lb = fold ? lower(b) : b;
  for (const Transition& t : st->transitions) {
    switch (t.kind) {
      case kNodeStartAnchor:
        if (q_->at_record_start) return take_transition(t, 0, 0, r_->scan_pos);
        break;
      case kNodeAny:
        if (b != '\n') return take_transition(t, 1, 1, r_->scan_pos);
        break;
      case kNodeEndAnchor:
        if (q_->at_record_end) return take_transition(t, 0, 1, r_->scan_pos - 1);
        break;
      case kNodeLiteral:
        if (b == t.literal || (fold && lb == lower(t.literal))) return take_transition(t, 1, 1, r_->scan_pos);
        break;
      case kNodeClass:
        if (b && contains(fold ? folded(t) : t.class_text, lb)) return take_transition(t, 1, 1, r_->scan_pos);
        break;
      case kNodeNegatedClass:
        if (b && !contains(fold ? folded(t) : t.class_text, lb)) return take_transition(t, 1, 1, r_->scan_pos);
        break;
      case kNodeMatchedClass: {
        const std::string* text = fold ? folded(t) : t.class_text;
        int32_t i = q_->matched_class_index;
        if (i != 0) {
          q_->matched_class_index = 0;
          if (text && static_cast<size_t>(i) <= text->size() &&
              static_cast<uint8_t>((*text)[static_cast<size_t>(i) - 1]) == lb)
            return take_transition(t, 1, 1, r_->scan_pos);
        } else if (b && text) {
          const void* hit = text->empty() ? nullptr : std::memchr(text->data(), lb, text->size());
          if (hit) {
            q_->matched_class_index =
                static_cast<int32_t>(static_cast<const char*>(hit) - text->data()) + 1;
            return take_transition(t, 1, 1, r_->scan_pos);
          }
        }
        break;
      }
      default:
        break;
    }
  }
  return nullptr;
}

State* Scanner::try_end_anchor(State* st) {
  for (const Transition& t : st->transitions)
    if (t.kind == kNodeEndAnchor) return take_transition(t, 0, 0, r_->scan_pos - 1);
  return nullptr;
}

void Scanner::apply_tags(const Transition& t, size_t offset, size_t advance) {
  TagTable* tables = q_->tag_tables;
  auto table_of = [&](const TagList* list, const uint8_t*& codes) -> TagTable* {
    const uint8_t* p = list->data();
    uint32_t index = 0;
    for (uint8_t i = 0; i < p[0]; ++i) index = (index << 8) | p[1 + i];
    codes = p + 1 + p[0];
    if (index >= s_->tag_tables.size()) return nullptr;
    return &tables[index];
  };
  auto entry_of = [](TagTable* table, uint8_t code) -> TagEntry* {
    for (TagEntry& e : table->entries)
      if (e.code == code) return &e;
    return nullptr;
  };
  for (const TagList* list : t.start_tags) {
    const uint8_t* codes;
    TagTable* table = table_of(list, codes);
    if (!table) continue;
    for (; *codes; ++codes) {
      uint32_t level = *codes / 32, count = *codes % 32;
      if (level < 1 || level > 7 || count < 1) continue;
      uint32_t bit = 1u << (count - 1);
      if (table->level_masks[level - 1] & bit) continue;
      table->level_masks[level - 1] |= bit;
      m_->tags_captured = 1;
      if (TagEntry* e = entry_of(table, *codes)) {
        e->start_offset = static_cast<uint32_t>(offset);
        e->length = 0;
      }
    }
  }
  auto end_lists = [&](const std::vector<const TagList*>& lists, size_t at) {
    for (const TagList* list : lists) {
      const uint8_t* codes;
      TagTable* table = table_of(list, codes);
      if (!table) continue;
      for (; *codes; ++codes) {
        uint32_t level = *codes / 32, count = *codes % 32;
        if (level < 1 || level > 7 || count < 1) continue;
        uint32_t& mask = table->level_masks[level - 1];
        mask &= (1u << count) - 1;  // later tags of the level are dropped
        if (mask & (1u << (count - 1)))
          if (TagEntry* e = entry_of(table, *codes))
            e->length = static_cast<uint32_t>(at - e->start_offset);
      }
    }
  };
  end_lists(t.end_tags, offset);
  end_lists(t.follow_end_tags, offset + advance);
}

void Scanner::abandon(bool rewind) {
  if (q_->tags_wanted && m_->tags_captured) {
    reset_tags();
    m_->tags_captured = 0;
  }
  r_->scan_pos = r_->pinned[kPinRetryPos];
  // The attempt may have run on into later records, or the input may have
  // ended (which leaves the record at the data end): make the attempt's
  // first record current again.
  if (rewind && q_->scan_mode == kScanBuffer &&
      (r_->record_number != m_->first_record_number ||
       r_->rec_start != r_->pinned[kPinMatchRecStart])) {
    r_->record_number = m_->first_record_number;
    r_->rec_start = r_->rec_end = r_->pinned[kPinMatchRecStart];
    r_->term_len = 0;
    delimit_again(r_);
    r_->at_eof = false;
  }
  clear_pinned();
  m_->first_record_number = 0;
  q_->matched_class_index = 0;
  q_->look_ahead_passed = 0;
  q_->at_record_end = at_end_test() ? 1 : 0;
}

// Makes the record that holds the match's last byte current (for an empty
// match the one in which it begins), after the scan read ahead beyond it.
void Scanner::settle_on_last_byte() {
  size_t match_start = r_->pinned[kPinMatchStart];
  size_t last = m_->match_length ? match_start + m_->match_length - 1 : match_start;
  if (last >= r_->rec_start && last < r_->rec_end + r_->term_len) return;
  r_->record_number = m_->first_record_number;
  r_->rec_start = r_->rec_end = r_->pinned[kPinMatchRecStart];
  r_->term_len = 0;
  delimit_again(r_);
  while (last >= r_->rec_end + r_->term_len && r_->term_len != 0) {
    r_->rec_start = r_->rec_end = r_->rec_end + r_->term_len;
    r_->term_len = 0;
    delimit_again(r_);
    ++r_->record_number;
  }
  r_->at_eof = false;
  r_->scan_pos = m_->match_length ? last + 1 : match_start;
}

MatchRecord* Scanner::run() {
  State* start = s_->start_state();
  State* cur = start;
  clear_pinned();
  *m_ = MatchRecord();
  reset_tags();
  q_->at_record_start = r_->scan_pos == r_->rec_start;
  q_->at_record_end = at_end_test();
  q_->look_ahead_passed = 0;
  q_->matched_class_index = 0;
  const uint32_t mode = q_->scan_mode;
  if (!start) return nullptr;

  for (;;) {
    if (State* next = step_state(cur)) {
      cur = next;
      if (done_at(cur)) break;
    } else {
      if (m_->sequence_number) break;
      if (m_->first_record_number) abandon(true);
      else ++r_->scan_pos;
      cur = start;
      if (s_->anchored) {
        if (mode == kScanString) break;
        if (!next_record(r_)) break;
        r_->scan_pos = r_->rec_start;
        q_->at_record_start = 1;
        q_->at_record_end = r_->rec_end == r_->scan_pos;
        continue;
      }
    }
    q_->at_record_start = 0;
    if (r_->scan_pos == r_->rec_end) q_->at_record_end = 1;
    if (r_->scan_pos < r_->rec_end + r_->term_len) continue;
    if (r_->term_len == 0) {
      if (State* e = try_end_anchor(cur)) {
        cur = e;
        if (done_at(cur)) break;
      }
    }
    if (mode == kScanString) break;
    if (mode == kScanRecord) {
      if (m_->sequence_number) break;
      if (m_->first_record_number) {
        abandon(false);
        m_->expression_number = 0;
        m_->sequence_number = 0;
        cur = start;
        if (r_->scan_pos < r_->rec_end + r_->term_len) continue;
      }
      if (!next_record(r_)) break;
      r_->scan_pos = r_->rec_start;
      q_->at_record_start = 1;
      q_->at_record_end = r_->rec_end == r_->scan_pos;
      continue;
    }
    // Buffer operation: an attempt in progress runs on into the next record.
    if (!next_record(r_)) {
      if (m_->sequence_number || !m_->first_record_number) break;
      // The input ended inside an attempt: retry one byte after its start.
      abandon(true);
      cur = start;
      continue;
    }
    if (!m_->first_record_number) q_->at_record_start = 1;
    q_->at_record_end = at_end_test();
  }

  if (!m_->sequence_number) return nullptr;
  m_->record_start = r_->pinned[kPinMatchRecStart];
  m_->match_start = r_->pinned[kPinMatchStart];
  m_->match_index = static_cast<int64_t>(m_->match_start) - static_cast<int64_t>(m_->record_start);
  m_->match_length = r_->pinned[kPinMatchLast] - m_->match_start + 1;
  if (q_->tags_wanted && m_->tags_captured)
    m_->tag_table = &s_->tag_tables[static_cast<size_t>(m_->sequence_number) - 1];
  if (mode == kScanBuffer) settle_on_last_byte();
  return m_;
}

}  // namespace

MatchRecord* scan_automaton(RecordBuffer* rb, SearchRequest* request, MatchRecord* match) {
  ExpressionSet* set = request->pattern_set ? request->pattern_set->expression_set : nullptr;
  if (!set) return nullptr;
  Scanner scanner(rb, request, match, set);
  return scanner.run();
}

}  // namespace vornik
