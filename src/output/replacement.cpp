// Replacement of matches and the replacement log.
//
// Every match of a replacement run is replaced in the file buffer itself; the
// record buffer's write-through carries the changed data into the
// replacement file. The replacement comes from the pattern's entry of the
// replacement table (a literal string, a default string or a record action),
// has its tagged-string operators substituted and its escapes decoded, and
// may be of any length: the work area grows rather than cutting it. Each
// replacement is logged as a From>/To> pair.
//
// The work area and the operator list are kept for the run, so a replacement
// allocates nothing once they have reached their working size.
#include "output/replacement.h"

#include <algorithm>
#include <vector>

#include "common/escapes.h"
#include "common/work_text.h"
#include "input/record_buffer.h"
#include "match/dispatch.h"
#include "output/match_output.h"
#include "patterns/pattern_input.h"
#include "patterns/tag_operators.h"
#include "platform/stream.h"

namespace vornik {

namespace {

struct TagOperator {
  size_t start;
  size_t length;
  uint32_t level;
  uint32_t count;
  bool whole_match;
};

std::string g_work;                    // the replacement text of one match
std::vector<TagOperator> g_operators;  // operators of the text being expanded

// Writes the record lines that hold the replacement just made: from the
// match's record start through the end of the current record. The lines are
// counted anew, because the replacement may have removed record terminators
// (two records became one) or inserted some; counted as the search saw them,
// the log would show a following record that did not change, or cut off
// changed lines. A record whose terminator the replacement took away ends
// its log line all the same, unless it is the very end of the data, so the
// next log line does not run on from it.
void log_changed_lines(const MatchRecord* match, const RecordBuffer* rb, MatchPrinter& log) {
  if (rb->fixed_length != 0) {
    // Fixed-length lines are delimited by their length, not by terminators.
    write_match_lines(log, match, rb);
    return;
  }
  const size_t record_end = rb->rec_end + rb->term_len;
  // One line at a time, each bounded here, so that no line runs on past the
  // current record into data that happens to be buffered.
  MatchRecord line = *match;
  bool ends_with_terminator = false;
  for (size_t line_start = match->record_start;;) {
    size_t start = 0, length = 0;
    size_t line_end = record_end;
    if (find_terminator_from(rb, line_start, &start, &length) && start + length > line_start &&
        start + length <= record_end) {
      line_end = start + length;
      ends_with_terminator = line_end == record_end;
    }
    line.record_start = line_start;
    write_match_lines(log, &line, rb, line.first_record_number, line_end);
    if (line_end >= record_end) break;
    line_start = line_end;
  }
  if (!ends_with_terminator && (record_end < rb->data_end || !rb->input_eof)) log.out->puts("\n");
}

// The replacement for the match: its text in `text`, the record action as
// the result (0 = replace the match by `text`).
uint32_t choose_replacement(const MatchRecord* match, const std::string** text) {
  static const std::string kEmpty;
  *text = &kEmpty;
  bool has_table = pattern_input.has_replacement_table || !pattern_input.replacement_table.empty();
  if (!has_table || match->sequence_number < 1) return 0;
  size_t index = static_cast<size_t>(match->sequence_number) - 1;
  if (index >= pattern_input.replacement_table.size()) return 0;
  const ReplacementEntry& entry = pattern_input.replacement_table[index];
  if (entry.expression_number != match->expression_number) return 0;
  if (entry.record_action == 1 || entry.record_action == 2) return entry.record_action;
  if (entry.has_replacement || !entry.replacement.empty()) {
    *text = &entry.replacement;
  } else if (entry.default_number != 0 &&
             entry.default_number <= pattern_input.default_strings.size()) {
    *text = &pattern_input.default_strings[entry.default_number - 1];
  }
  return 0;
}

// A position that replace_bytes must keep and move along with the data; it
// occupies a pinned slot for the duration of the call.
class PinnedPosition {
 public:
  PinnedPosition(RecordBuffer* rb, size_t pos) : rb_(rb) {
    for (int i = 0; i < 4; ++i) {
      if (rb->pinned[i] == kNoPos) {
        slot_ = i;
        rb->pinned[i] = pos;
        return;
      }
      if (rb->pinned[i] <= pos) covered_ = true;
    }
    if (covered_) return;  // a lower pin already keeps it
    // Every slot is in use above pos: borrow the lowest, give it back later.
    slot_ = 0;
    for (int i = 1; i < 4; ++i)
      if (rb->pinned[i] < rb->pinned[slot_]) slot_ = i;
    borrowed_ = rb->pinned[slot_];
    rb->pinned[slot_] = pos;
  }

  // After replace_bytes(p, n, m) reported new_p: the position as moved, and
  // the borrowed slot given back with the move of the data applied to it.
  size_t release(size_t p, size_t n, size_t m, size_t new_p, size_t pos) {
    size_t discarded = p - new_p;
    size_t moved = pos - discarded;  // pos <= p: only the discard moves it
    if (slot_ < 0) return moved;
    moved = rb_->pinned[slot_];
    if (borrowed_ == kNoPos) {
      rb_->pinned[slot_] = kNoPos;
    } else {
      size_t v = borrowed_ - discarded;
      if (borrowed_ > p) v = v - n + m;
      rb_->pinned[slot_] = v;
    }
    return moved;
  }

 private:
  RecordBuffer* rb_;
  int slot_ = -1;
  bool covered_ = false;
  size_t borrowed_ = kNoPos;
};

// Replaces n bytes at p by the text, also for positions that lay inside the
// replaced bytes: they end up right after the inserted text, and a record
// terminator that was (partly) replaced is gone. Returns the new p.
size_t replace_in_buffer(RecordBuffer* rb, MatchRecord* match, size_t p, size_t n,
                         const std::string& text) {
  size_t m = text.size();
  auto inside = [&](size_t pos) { return pos != kNoPos && pos > p && pos < p + n; };
  bool scan_inside = inside(rb->scan_pos);
  bool rec_start_inside = inside(rb->rec_start);
  bool rec_end_inside = inside(rb->rec_end);
  bool terminator_hit = rb->term_len > 0 && rb->rec_end < p + n && rb->rec_end + rb->term_len > p;
  bool pin_inside[4];
  for (int i = 0; i < 4; ++i) pin_inside[i] = inside(rb->pinned[i]);

  PinnedPosition record_start(rb, match->record_start);
  size_t new_p =
      replace_bytes(rb, p, n, reinterpret_cast<const uint8_t*>(text.data()), m);
  match->record_start = record_start.release(p, n, m, new_p, match->record_start);

  size_t after = new_p + m;
  if (scan_inside) rb->scan_pos = after;
  if (rec_start_inside) rb->rec_start = after;
  if (rec_end_inside) rb->rec_end = after;
  if (terminator_hit) {
    // The record now runs to the end of the inserted text, which is never
    // searched again: the next record starts after it, also when the match
    // began at the terminator itself (an empty record, the LF of a CR LF).
    rb->rec_end = after;
    rb->term_len = 0;
  }
  for (int i = 0; i < 4; ++i)
    if (pin_inside[i]) rb->pinned[i] = after;
  return new_p;
}

}  // namespace

void prepare_replacement_work() {
  g_work.reserve(kWorkTextSize);
  g_operators.reserve(16);
}

void expand_tag_operators(std::string& text, const MatchRecord* match, const RecordBuffer* rb) {
  g_operators.clear();
  TagOperator op;
  for (size_t from = 0; find_tag_operator(text, from, &op.start, &op.length, &op.level, &op.count,
                                          &op.whole_match);
       from = op.start + op.length)
    g_operators.push_back(op);

  // Last to first, so that the offsets found stay valid.
  for (size_t i = g_operators.size(); i-- > 0;) {
    const TagOperator& o = g_operators[i];
    const uint8_t* tag = nullptr;
    size_t length = 0;
    if (o.whole_match) {
      tag = rb->buf + match->match_start;
      length = match->match_length;
    } else if (o.level <= 7 && o.count <= 31 && match->tags_captured) {
      int64_t offset = 0;
      if (get_tag(match, o.level, o.count, &offset, &length) && offset >= 0 &&
          match->record_start + static_cast<size_t>(offset) + length <= rb->data_end) {
        tag = rb->buf + match->record_start + static_cast<size_t>(offset);
      } else {
        length = 0;
      }
    }
    if (tag && length > 0) text.replace(o.start, o.length, reinterpret_cast<const char*>(tag), length);
    else text.erase(o.start, o.length);
  }
}

void expand_replacement(std::string& text, const MatchRecord* match, const RecordBuffer* rb) {
  expand_tag_operators(text, match, rb);
  // Decoding never lengthens the text, so it is rewritten in place. The text
  // is kept whole, zero bytes included (tag text may hold them, and "\0"
  // asks for one); only a backslash that is its last byte ends it early.
  const uint8_t* base = reinterpret_cast<const uint8_t*>(text.c_str());
  const uint8_t* end = base + text.size();
  size_t out = 0;
  for (const uint8_t* p = base; p < end; ++p) {
    uint8_t byte;
    if (*p == '\\' && p + 1 == end) {
      break;
    } else if (*p == '\\' && p[1] == 0) {
      byte = 0;  // an escaped zero byte of tag text stands for itself
      ++p;
    } else {
      byte = decode_escape(p);
    }
    text[out++] = static_cast<char>(byte);
  }
  text.resize(out);
}

// The log shows the lines as a search would, but the file name only under
// -F: the log names each scan file in its header block.
MatchPrinter log_printer(Stream* log, const Settings& s) { return match_printer(log, 0, s); }

void replace_match(MatchRecord* match, RecordBuffer* rb, MatchPrinter& log) {
  if (log.out) {
    log.out->put(' ');
    log.out->put_number(match->first_record_number, 6);
    log.out->write("R: From> ", 9);
    write_match_lines(log, match, rb);
  }

  const std::string* replacement;
  uint32_t action = choose_replacement(match, &replacement);
  size_t p = match->match_start;
  size_t n = match->match_length;
  g_work.clear();
  if (action != 0) {
    p = match->record_start;
    n = rb->rec_end - match->record_start + (action == 1 ? rb->term_len : 0);
  } else if (!replacement->empty()) {
    g_work = *replacement;
    expand_replacement(g_work, match, rb);
  }

  match->match_start = replace_in_buffer(rb, match, p, n, g_work);
  match->match_length = g_work.size();
  match->match_index = static_cast<int64_t>(match->match_start) -
                       static_cast<int64_t>(match->record_start);

  if (log.out) {
    log.out->put(' ');
    log.out->put_number(match->expression_number, 6);
    log.out->write("E:   To> ", 9);
    if (action != 0) log.out->printf("%s Record\n", action == 1 ? "Deleted" : "Nulled");
    else log_changed_lines(match, rb, log);
  }
}

}  // namespace vornik
