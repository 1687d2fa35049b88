// The search of one scan file (see file_search.h).
#include "run/file_search.h"

#include "input/record_buffer.h"
#include "match/dispatch.h"
#include "output/match_output.h"
#include "output/replacement.h"
#include "run/run_state.h"
#include "run/settings.h"

namespace vornik {

void setup_record_buffer(RecordBuffer* rb) {
  Settings& s = run_settings;
  RunState& rs = run_state;
  initialise(rb, nullptr, rs.current_output, rs.file_buffer, static_cast<uint8_t>(s.untranslated),
             rs.terminators);
  rb->output = rs.current_output;
  rb->upper_case = s.scan_upper_case;
  rb->write_through = s.inverted || s.replace || s.simulate;
  if (s.fixed_record_length) rb->fixed_length = s.fixed_record_length;
}

void search_file(RecordBuffer* rb, uint32_t match_limit, MatchObserver observer, void* context) {
  Settings& s = run_settings;
  SearchRequest request;
  request.pattern_set = run_state.search_set;
  request.longest = s.longest;
  request.ignore_case = s.ignore_case;
  request.expression_filter = 0;
  request.tags_wanted = s.tagged_strings || s.replace || s.simulate;
  request.scan_mode = s.record_operation ? kScanRecord : kScanBuffer;

  MatchRecord match;
  reset_file_counters();
  if (!next_record(rb)) return;
  rb->scan_pos = rb->rec_start;
  for (;;) {
    SearchRequest q = request;
    MatchRecord* m = find_next_match(rb, &q, &match);
    if (!m) break;
    count_match(m, rb);
    if (s.replace || s.simulate) {
      replace_match(m, rb);
      clear_pins(rb);
    } else if (s.inverted) {
      delete_bytes(rb, m->record_start, rb->rec_end + rb->term_len - m->record_start);
      clear_pins(rb);
    } else if (!s.count_only) {
      write_match_lines(m, rb);
      if (s.tagged_strings && m->tags_captured) write_tagged_strings(m, rb);
    }
    if (observer) observer(m, rb, context);
    size_t match_end = m->match_start + m->match_length;
    // A deleted record (-v) leaves nothing to go on with in it.
    if (s.all_matches && !s.inverted && match_end < rb->rec_end) {
      clear_pins(rb);
      rb->scan_pos = match_end;
      if (m->first_record_number != rb->record_number) {
        // Make the record in which the match began current again; records
        // passed a second time keep their numbers.
        rb->rec_start = rb->rec_end = m->record_start;
        rb->term_len = 0;
        rb->record_number = m->first_record_number;
        delimit_again(rb);
        bool ended = false;
        while (rb->scan_pos > rb->rec_end) {
          if (!next_record(rb)) {
            ended = true;
            break;
          }
        }
        if (ended) break;
      }
    } else {
      if (rb->at_eof) break;
      clear_pins(rb);
      if (!next_record(rb)) break;
      rb->scan_pos = rb->rec_start;
    }
    if (match_limit && counters.file_matches >= match_limit) break;
  }
}

}  // namespace vornik
