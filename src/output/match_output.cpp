// Match output (see match_output.h): the record lines of a match with their
// header fields and highlighting, the tagged strings, the per-file counters
// and the count and total blocks.
//
// Everything of one file goes to the record buffer's `output` (none = write
// nothing); the run totals go to the run's current output stream and the
// program-end colour to standard error. Record data is written as bytes, so
// every byte of a record (a NUL byte too) reaches the output exactly once.
// Nothing here allocates or copies per match.
#include "output/match_output.h"

#include <algorithm>
#include <vector>

#include "input/record_buffer.h"
#include "platform/stream.h"
#include "common/settings.h"

namespace vornik {

Counters counters;

namespace {

constexpr size_t kSequenceLength = 10;

// The expression-number or record-number field, "% 6u%c: " with the fill
// of the printer: six places, the letter, ": ". Both fields share the fill.
void write_number_field(Stream* out, uint32_t value, char letter, bool zero_fill) {
  out->put_number(value, 6, zero_fill);
  const char tail[3] = {letter, ':', ' '};
  out->write(tail, 3);
}

const char kCountBlock[] =
    "Match           Count: %6u\nMatching Record Count: %6u\nRecords       Scanned: %6u\n";

void write_bytes(Stream* out, const RecordBuffer* rb, size_t from, size_t to) {
  if (to > from) out->write(rb->buf + from, to - from);
}

void write_sequence(Stream* out, const char* sequence) { out->write(sequence, kSequenceLength); }

bool file_name_fields(int32_t show_file_names, const Settings& s) {
  return s.force_file_names || (!s.no_file_names && show_file_names != 0);
}

// "%-*s:" with the -j width, written as bytes. A negative width pads like a
// left-justified printf width would.
void write_file_name_field(Stream* out, const std::string& name, int32_t name_width) {
  out->write(name);
  int64_t width = name_width;
  if (width < 0) width = -width;
  for (int64_t pad = width - static_cast<int64_t>(name.size()); pad > 0; --pad) out->put(' ');
  out->put(':');
}

// The end of the line that starts at `from`: the end of the next terminator,
// or the end of the current record when there is none. In fixed-length mode
// the records carry no terminators, so a line is one record's length.
size_t line_end_from(const RecordBuffer* rb, size_t from, size_t record_end) {
  if (rb->fixed_length != 0) return std::min(from + rb->fixed_length, std::max(from, record_end));
  size_t start = 0, length = 0;
  bool found = find_terminator_from(rb, from, &start, &length);
  size_t end = found ? start + length : record_end;
  return std::clamp(end, from, std::max(from, rb->data_end));
}

void write_count_block(Stream* out, uint32_t matches, uint32_t records, uint32_t scanned) {
  out->printf(kCountBlock, matches, records, scanned);
}

void write_totals(const Counters& counters, Stream* out, const char* trailer) {
  out->printf("\nTotal         Matches: %12u\nTotal Records Matched: %12u\nTotal Records Scanned: %12lu\n%s",
              counters.total_matches, counters.total_records_matched,
              static_cast<unsigned long>(counters.total_records_scanned), trailer);
}

}  // namespace

MatchPrinter match_printer(Stream* out, int32_t show_file_names, const Settings& s) {
  MatchPrinter printer;
  printer.out = out;
  printer.settings = &s;
  printer.file_names = file_name_fields(show_file_names, s);
  return printer;
}

void reset_file_counters(Counters& counters) {
  counters.file_matches = 0;
  counters.file_records_matched = 0;
  counters.last_counted_record = 0;
}

void count_match(Counters& counters, bool all_matches, const MatchRecord* match,
                 const RecordBuffer* rb) {
  count_match(counters, all_matches, match->first_record_number, rb->record_number);
}

void count_match(Counters& counters, bool all_matches, uint32_t first, uint32_t last) {
  ++counters.file_matches;
  last = std::max(last, first);
  if (!all_matches) {
    counters.file_records_matched += last - first + 1;
    return;
  }
  // With -a several matches may share records, and a match may reach into
  // records a previous one already counted, or beyond them: each record is
  // counted once. Matches come in record order, so the last record counted
  // is all that needs remembering.
  uint32_t from = first;
  if (counters.last_counted_record >= from) from = counters.last_counted_record + 1;
  if (last >= from) {
    counters.file_records_matched += last - from + 1;
    counters.last_counted_record = last;
  }
}

void write_match_lines(MatchPrinter& printer, const MatchRecord* match, const RecordBuffer* rb) {
  write_match_lines(printer, match, rb, rb->record_number, rb->rec_end + rb->term_len);
}

void write_match_lines(MatchPrinter& printer, const MatchRecord* match, const RecordBuffer* rb,
                       uint32_t last_record, size_t last_end) {
  Stream* out = printer.out;
  if (!out || !match) return;
  const Settings& s = *printer.settings;
  const uint32_t first = match->first_record_number;
  const uint32_t last = std::max(last_record, first);
  const bool only_match = s.match_string_only != 0;
  const bool multi = !only_match && last > first;
  const bool ansi = s.ansi_display != 0;
  const bool names = printer.file_names;

  const size_t data_end = rb->data_end;
  const size_t record_end = std::min(last_end, data_end);
  const size_t match_start = std::min(match->match_start, data_end);
  const size_t match_end = std::min(match_start + match->match_length, data_end);
  const uint32_t index = static_cast<uint32_t>(match->match_index + 1);
  const uint32_t length = static_cast<uint32_t>(match->match_length);

  // The last record of a file may have no line end; its line is still ended
  // by one, so that what follows starts on a line of its own (fixed-length
  // records carry no line ends, and stay as they are).
  const bool unterminated = rb->term_len == 0 && rb->fixed_length == 0 && record_end == data_end;

  printer.zero_fill = multi;
  size_t line_start = std::min(match->record_start, data_end);
  size_t line_end = multi ? line_end_from(rb, line_start, record_end) : std::max(line_start, record_end);

  // The lines of the match in record order; a backward search writes them
  // last first, with record numbers counted from the end.
  const uint32_t total = printer.backward_total;
  struct Line {
    size_t start, end;
    uint32_t record;
  };
  Line lines_small[4];
  std::vector<Line> lines_big;
  Line* lines = lines_small;
  uint32_t line_count = 1;
  if (total) {
    uint32_t count = only_match ? 1 : last - first + 1;
    if (count > 4) {
      lines_big.resize(count);
      lines = lines_big.data();
    }
    size_t ls = line_start, le = line_end;
    for (uint32_t i = 0; i < count; ++i) {
      lines[i] = {ls, le, first + i};
      ls = le;
      le = line_end_from(rb, ls, record_end);
    }
    line_count = count;
  }

  bool highlight = false;
  for (uint32_t step = 0, r = first;; ++step, ++r) {
    uint32_t shown = r;
    if (total) {
      const Line& l = lines[line_count - 1 - step];
      line_start = l.start;
      line_end = l.end;
      shown = total - l.record + 1;
      if (only_match) shown = total - last + 1;
      // Lines come out of order: a line that begins inside the match is
      // highlighted from its start.
      highlight = ansi && match_start < line_start && line_start < match_end;
    }
    if (highlight) write_sequence(out, s.normal_sequence);
    if (names) write_file_name_field(out, rb->file_name, s.name_width);
    // The number fields ("%6u" with the fill flag, then the letter) are
    // formatted without printf: they are written once per match.
    if (s.expression_numbers) write_number_field(out, match->expression_number, 'E', printer.zero_fill);
    if (s.match_index) {
      out->put(' ');
      out->put_number(index, 3);
      out->write("I/", 2);
      out->put_number(length, 3);
      out->write("L: ", 3);
    }
    if (s.record_numbers) write_number_field(out, shown, 'R', printer.zero_fill);
    if (highlight) write_sequence(out, s.match_sequence);

    if (only_match) {
      if (ansi) write_sequence(out, s.match_sequence);
      write_bytes(out, rb, match_start, match_end);
      if (ansi) write_sequence(out, s.normal_sequence);
      out->put('\n');
      return;
    }

    if (!ansi) {
      write_bytes(out, rb, line_start, line_end);
    } else {
      size_t pos = line_start;
      if (match_start >= line_start && match_start < line_end) {
        write_bytes(out, rb, pos, match_start);
        pos = match_start;
        highlight = true;
        write_sequence(out, s.match_sequence);
        size_t n = std::min(match_end - pos, line_end - pos);
        write_bytes(out, rb, pos, pos + n);
        pos += n;
      }
      if (pos <= match_end && match_end <= line_end) {
        write_bytes(out, rb, pos, match_end);
        pos = match_end;
        highlight = false;
        write_sequence(out, s.normal_sequence);
      }
      write_bytes(out, rb, pos, line_end);
      if (total && highlight) {
        // Out of order, the next line written does not continue this one.
        write_sequence(out, s.normal_sequence);
        highlight = false;
      }
    }
    if (unterminated && line_end == record_end && line_end > line_start &&
        rb->buf[line_end - 1] != '\n')
      out->put('\n');

    if (total ? step + 1 == line_count : r == last) return;
    if (!total) {
      line_start = line_end;
      line_end = line_end_from(rb, line_start, record_end);
    }
  }
}

void write_tagged_strings(const MatchPrinter& printer, const MatchRecord* match,
                          const RecordBuffer* rb) {
  Stream* out = printer.out;
  if (!out || !match || !match->tag_table) return;
  for (const TagEntry& tag : match->tag_table->entries) {
    uint32_t level = tag.code / 32;
    uint32_t count = tag.code % 32;
    if (level == 0 || count == 0 || tag.length == 0) continue;
    if (!((match->tag_table->level_masks[level - 1] >> (count - 1)) & 1u)) continue;
    size_t from = std::min(match->match_start + tag.start_offset, rb->data_end);
    size_t to = std::min(from + tag.length, rb->data_end);
    out->printf("\t%uE.%uL.%uC->%uI/%uL: ", match->expression_number, level, count,
                static_cast<uint32_t>(match->match_index + tag.start_offset + 1), tag.length);
    write_bytes(out, rb, from, to);
    out->put('\n');
  }
}

void write_file_counts(Counters& counters, RecordBuffer* rb, const Settings& s,
                       int32_t show_file_names, Stream* log, const std::string& log_name) {
  counters.total_matches += counters.file_matches;
  counters.total_records_matched += counters.file_records_matched;
  counters.total_records_scanned += rb->record_number;

  Stream* out = rb->output;
  if ((s.count_only || s.per_file_counts) && out) {
    bool switched = rb->crlf_mode && out->binary();
    if (switched) out->set_binary(false);
    if (file_name_fields(show_file_names, s)) {
      if (rb->has_dir_path) out->write(rb->dir_path);
      out->write(rb->file_name);
      out->put('\n');
    }
    write_count_block(out, counters.file_matches, counters.file_records_matched, rb->record_number);
    if (switched) out->set_binary(true);
  }

  if ((s.replace || s.simulate) && log) {
    log->put('\n');
    log->write(log_name);
    log->put('\n');
    write_count_block(log, counters.file_matches, counters.file_records_matched, rb->record_number);
  }
}

void write_pending_totals(const Counters& counters, Stream* out, bool untranslated) {
  if (counters.total_records_scanned == 0) return;
  bool switched = untranslated && out->binary();
  if (switched) out->set_binary(false);
  write_totals(counters, out, "\n");
  if (switched) out->set_binary(true);
}

void write_run_totals(const Counters& counters, Stream*& current_output, const Settings& s) {
  Stream* out = current_output ? current_output : Stream::std_out();
  Stream* std_out = Stream::std_out();
  if (s.untranslated) out->set_binary(false);
  if (s.run_totals) write_totals(counters, out, "");
  if (out != std_out) {
    out->close();
    current_output = std_out;
    // Standard output becomes the current stream in the same text mode, so
    // the lines that end the run read alike with or without a dependent file.
    if (s.untranslated) std_out->set_binary(false);
  }
  if (s.ansi_display) write_sequence(Stream::std_err(), s.end_sequence);
}

}  // namespace vornik
