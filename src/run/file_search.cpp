// The search of one scan file (see file_search.h).
#include "run/file_search.h"

#include "input/record_buffer.h"
#include "match/dispatch.h"
#include "output/match_output.h"
#include "output/replacement.h"
#include "platform/stream.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "run/terminator_sets.h"

namespace vornik {

FileSearchContext run_search_context() {
  const RunState& rs = run_state;
  FileSearchContext context;
  context.settings = &run_settings;
  context.search_set = rs.search_set;
  context.terminators = rs.terminators;
  context.file_buffer = rs.file_buffer;
  context.output = rs.current_output;
  context.replacement_log = rs.replacement_log;
  context.show_file_names = rs.show_file_names;
  context.counters = &counters;
  return context;
}

void setup_record_buffer(RecordBuffer* rb, const FileSearchContext& context) {
  const Settings& s = *context.settings;
  initialise(rb, nullptr, context.output, context.file_buffer, static_cast<uint8_t>(s.untranslated),
             terminator_finder(context.terminators));
  rb->output = context.output;
  rb->upper_case = s.scan_upper_case;
  rb->write_through = s.inverted || s.replace || s.simulate;
  if (s.fixed_record_length) rb->fixed_length = s.fixed_record_length;
}

void pass_on_the_rest(RecordBuffer* rb, const Settings& s) {
  if (!(s.replace || s.inverted)) return;
  clear_pins(rb);
  for (;;) {
    rb->scan_pos = rb->rec_start = rb->rec_end = rb->data_end;
    rb->term_len = 0;
    compact(rb);  // writes the consumed data through, then discards it
    if (fill(rb) == 0) break;
  }
  // The records kept by -v end in a line end like every line printed, also
  // a last record that has none; a replacement copy stays as its file is.
  if (s.inverted && !s.replace && !s.simulate && rb->output && !rb->fixed_length &&
      rb->last_written >= 0 && rb->last_written != '\n')
    rb->output->put('\n');
}

void close_scan_input(RecordBuffer* rb) {
  if (rb->input && !rb->input->is_standard()) {
    rb->input->close();
    rb->input = nullptr;
  }
}

namespace {

// What is done with each match of a file; chosen once per file, since the
// options that decide it only change between files.
enum class MatchAction { kCount, kPrint, kDeleteRecord, kReplace };

MatchAction match_action(const Settings& s) {
  if (s.replace || s.simulate) return MatchAction::kReplace;
  if (s.inverted) return MatchAction::kDeleteRecord;
  if (s.count_only) return MatchAction::kCount;
  return MatchAction::kPrint;
}

// Whether a record longer than the buffer may be met in pieces (see
// RecordBuffer::pieces): when only the matches are counted and no match
// can hold a terminator, so that every match lies inside one record.
bool count_in_pieces(const RecordBuffer* rb, const SearchRequest& request, MatchAction action,
                     const BackwardDelivery* backward) {
  if (action != MatchAction::kCount || backward || request.scan_mode != kScanBuffer || rb->fixed_length)
    return false;
  // Only a file that can hold a record longer than the buffer pays for the
  // look at the set.
  const bool may_need = !rb->input || rb->input->is_standard() || rb->file_size == 0 ||
                        rb->file_size > rb->capacity;
  if (!may_need) return false;
  // Pieces hold half the buffer; an occurrence then spans two at most.
  const size_t longest = rb->capacity / 4;
  static const uint8_t kLineFeed[] = {'\n'};
  static const uint8_t kPair[] = {'\r', '\n'};
  switch (rb->terminators.kind) {
    case TerminatorFinder::Kind::kLineFeed: return searchable_in_pieces(request.pattern_set, kLineFeed, 1, longest);
    case TerminatorFinder::Kind::kCrLf: return searchable_in_pieces(request.pattern_set, kPair, 2, longest);
    case TerminatorFinder::Kind::kSearch: return false;
  }
  return false;
}

// The matches of a set that finds exactly the empty records, counted (and
// deleted under -v) by the record buffer in place of the search; false
// when the search must run, for what it reports beyond the count.
bool empty_records_at_once(RecordBuffer* rb, const SearchRequest& request, MatchAction action,
                           uint32_t match_limit, const BackwardDelivery* backward, Counters& counters) {
  if (match_limit || backward || rb->pieces || !matches_empty_records_only(request.pattern_set)) return false;
  const TerminatorFinder::Kind kind = rb->terminators.kind;
  if (rb->fixed_length || kind == TerminatorFinder::Kind::kSearch) return false;
  uint32_t found = 0;
  if (action == MatchAction::kCount) found = count_empty_records(rb);
  else if (action == MatchAction::kDeleteRecord) found = delete_empty_records(rb);
  else return false;
  // One match per record, each in a record of its own.
  counters.file_matches += found;
  counters.file_records_matched += found;
  return true;
}

}  // namespace

void search_file(RecordBuffer* rb, const FileSearchContext& context, uint32_t match_limit,
                 const BackwardDelivery* backward) {
  const Settings& s = *context.settings;
  Counters& counters = *context.counters;
  SearchRequest request;
  request.pattern_set = const_cast<PatternSet*>(context.search_set);
  request.longest = s.longest;
  request.ignore_case = s.ignore_case;
  request.expression_filter = 0;
  request.tags_wanted = s.tagged_strings || s.replace || s.simulate;
  request.scan_mode = s.record_operation ? kScanRecord : kScanBuffer;

  const MatchAction action = match_action(s);
  const bool tagged_strings = s.tagged_strings != 0;
  // A deleted record (-v) leaves nothing to go on with in it.
  const bool resume_after_match = s.all_matches && !s.inverted;
  const uint32_t record_total = backward ? backward->record_total : 0;
  const bool all_matches = s.all_matches != 0;
  MatchPrinter printer = match_printer(rb->output, context.show_file_names, s);
  printer.backward_total = record_total;
  MatchPrinter log = log_printer(context.replacement_log, s);
  log.backward_total = record_total;

  MatchRecord match;
  reset_file_counters(counters);
  rb->pieces = count_in_pieces(rb, request, action, backward);
  if (!next_record(rb)) return;
  rb->scan_pos = rb->rec_start;
  if (empty_records_at_once(rb, request, action, match_limit, backward, counters)) return;
  bool resumed = false;
  for (;;) {
    SearchRequest q = request;
    q.resumes_after_match = resumed ? 1 : 0;
    MatchRecord* m = find_next_match(rb, &q, &match);
    if (!m) break;
    count_match(counters, all_matches, m, rb);
    switch (action) {
      case MatchAction::kReplace:
        replace_match(m, rb, log);
        clear_pins(rb);
        break;
      case MatchAction::kDeleteRecord:
        delete_bytes(rb, m->record_start, rb->rec_end + rb->term_len - m->record_start);
        clear_pins(rb);
        break;
      case MatchAction::kPrint:
        write_match_lines(printer, m, rb);
        if (tagged_strings && m->tags_captured) write_tagged_strings(printer, m, rb);
        break;
      case MatchAction::kCount:
        break;
    }
    if (backward && backward->observer) backward->observer(m, rb, backward->context);
    size_t match_end = m->match_start + m->match_length;
    resumed = resume_after_match && match_end < rb->rec_end;
    if (resumed) {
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
      // Without -a the rest of a record met in pieces holds no further
      // match to count; with it, the next piece goes on where this one ends.
      if (!(resume_after_match ? next_record(rb) : next_whole_record(rb))) break;
      rb->scan_pos = rb->rec_start;
    }
    if (match_limit && counters.file_matches >= match_limit) break;
  }
}

}  // namespace vornik
