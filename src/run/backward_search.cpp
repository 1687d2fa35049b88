// Backward search (-b). The file is searched by the forward engines, so
// every match is one a forward search finds (anchors, look-ahead, tags and
// longest matches keep their meaning); the matches are then delivered from
// the last to the first, with records numbered from the end and the lines
// of a match over several records written last record first. A first pass
// counts the records; input that cannot be read twice (standard input, a
// pipe) is first copied to a temporary file. The output of the matches is
// collected in memory and written once the file is done; with -m n only the
// last n matches are kept, so "-b -m 1" finds the last occurrence.
#include "run/backward_search.h"

#include <algorithm>
#include <string>
#include <vector>

#include "input/record_buffer.h"
#include "output/match_output.h"
#include "platform/stream.h"
#include "run/file_search.h"
#include "run/settings.h"

namespace vornik {

namespace {

struct BackwardMatch {
  size_t output_end;  // end of this match's output in the collected text
  uint32_t first_record;
  uint32_t last_record;
};

struct BackwardState {
  Stream* collected;
  std::vector<BackwardMatch> matches;
};

void note_backward_match(const MatchRecord* m, const RecordBuffer* rb, void* context) {
  auto* st = static_cast<BackwardState*>(context);
  st->collected->flush();
  st->matches.push_back({st->collected->memory_data().size(), m->first_record_number,
                         std::max(rb->record_number, m->first_record_number)});
}

}  // namespace

void search_file_backward(RecordBuffer* rb, const FileSearchContext& context) {
  const Settings& s = *context.settings;
  Stream* spooled = nullptr;
  if (rb->input && (rb->input->is_standard() || !rb->input->rewind())) {
    spooled = Stream::spool(rb->input);
    if (!spooled) {
      search_file(rb, context, s.match_limit);  // no room to read it twice: forward
      return;
    }
  }
  Stream* original = rb->input;
  if (spooled) rb->input = spooled;
  Stream* output = rb->output;

  // Pass 1: the number of records. It writes nothing: what write-through
  // passes on is written once, by the search.
  uint32_t total = 0;
  rb->write_through = false;
  rb->output = nullptr;
  if (rb->input) {
    while (next_record(rb)) rb->scan_pos = rb->rec_start;
    total = rb->record_number;
    rb->input->rewind();
  }
  Stream* in = rb->input;
  setup_record_buffer(rb, context);
  rb->input = in;

  // Pass 2: the forward search, its output collected per match.
  BackwardState st;
  st.collected = Stream::memory();
  st.collected->set_binary(output ? output->binary() : true);
  // What write-through passes on (-v: the records kept; -r: the copy with
  // the replacements) is the file in its own order and goes straight out;
  // only the lines of the matches are collected to be delivered last first.
  rb->output = rb->write_through ? output : output ? st.collected : nullptr;
  BackwardDelivery delivery;
  delivery.record_total = total;
  delivery.observer = note_backward_match;
  delivery.context = &st;
  search_file(rb, context, 0, &delivery);
  rb->output = output;
  st.collected->flush();
  const std::string& text = st.collected->memory_data();

  size_t keep_from = 0;
  if (s.match_limit && st.matches.size() > s.match_limit) keep_from = st.matches.size() - s.match_limit;
  // The counts are those of the matches delivered.
  reset_file_counters(*context.counters);
  for (size_t i = keep_from; i < st.matches.size(); ++i)
    count_match(*context.counters, s.all_matches != 0, st.matches[i].first_record,
                st.matches[i].last_record);
  if (output) {
    // The collected text is written as it was formatted: binary output of
    // the formatted bytes, whatever the mode of the real stream.
    bool was_binary = output->binary();
    output->set_binary(true);
    for (size_t i = st.matches.size(); i > keep_from; --i) {
      size_t begin = i >= 2 ? st.matches[i - 2].output_end : 0;
      size_t end = st.matches[i - 1].output_end;
      output->write(text.data() + begin, end - begin);
    }
    output->set_binary(was_binary);
  }
  st.collected->close();
  if (spooled) {
    spooled->close();
    rb->input = original;
  }
}

}  // namespace vornik
