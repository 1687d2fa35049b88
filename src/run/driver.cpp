// The run driver: start-up, the per-file loop, the search loop and the end
// of the run.
//
// The driver parses, matches and formats nothing itself; it fixes the order
// in which the subsystems are called and where the search resumes after each
// match.
#include "run/driver.h"

#include <algorithm>
#include <string>
#include <vector>

#include "compiled/compiled_file.h"
#include "input/record_buffer.h"
#include "input/scan_files.h"
#include "match/dispatch.h"
#include "output/match_output.h"
#include "output/replacement.h"
#include "patterns/pattern_input.h"
#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "run/help.h"
#include "run/messages.h"
#include "run/option_scanner.h"
#include "run/options.h"
#include "run/run_state.h"
#include "run/settings.h"

namespace vornik {

namespace {

// show_file_names: 2 per list file, 0 for options and empty words, 1 for any
// other word (an absolute path too), minus 1 ("-" counts 0, so standard input alone gives -1).
int32_t count_file_names(int argc, char** argv, int cursor) {
  int32_t sum = 0;
  for (int i = cursor; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] == '@') sum += 2;
    else if (a[0] == '/' && is_absolute_path_word(a)) sum += 1;
    else if (a[0] == 0 || a[0] == '-' || a[0] == '/') sum += 0;
    else sum += 1;
  }
  return sum - 1;
}

// True when the scan file is the very file that the run writes to (standard
// output, the dependent file in force or the replacement log): reading it
// while the output grows it would never end ('vornik abc a.txt >> a.txt').
bool reads_own_output(const Stream* input) {
  FileKey in;
  if (!input || !regular_file_key_of(input->fd(), &in)) return false;
  const Stream* outputs[] = {Stream::std_out(), run_state.current_output, run_state.replacement_log};
  for (const Stream* out : outputs)
    if (out && out != input && is_open_on(out, in)) return true;
  return false;
}

// The file-name values of the file about to be scanned.
void set_file_name_values(const RecordBuffer* rb) {
  RunState& rs = run_state;
  if (!rb->file_name.empty() || rb->has_dir_path || rb->input) {
    const std::string& name = rb->file_name;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
      rs.file_ext_value.clear();
      rs.filename_value = name;
    } else {
      rs.file_ext_value = name.substr(dot + 1);
      rs.filename_value = name.substr(0, dot);
    }
  }
  if (!rb->has_dir_path) {
    rs.file_path_value.clear();
  } else {
    const std::string& d = rb->dir_path;
    if (d.size() >= 2 && d[1] == ':') {
      rs.file_drive_value = d.substr(0, 2);
      rs.file_path_value = d.substr(2);
    } else {
      rs.file_drive_value.clear();
      rs.file_path_value = d;
    }
  }
  // Backslashes of the path survive the mask's escape processing as 0xFF.
  for (char& c : rs.file_path_value)
    if (c == '\\') c = static_cast<char>(0xFF);
}

// Called after each match has been handled (backward search keeps track of
// where each match's output ends).
using MatchObserver = void (*)(const MatchRecord* match, const RecordBuffer* rb, void* context);

void search_file(RecordBuffer* rb, uint32_t match_limit, MatchObserver observer = nullptr,
                 void* context = nullptr) {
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

// Backward search (-b). The file is searched by the forward engines, so
// every match is one a forward search finds (anchors, look-ahead, tags and
// longest matches keep their meaning); the matches are then delivered from
// the last to the first, with records numbered from the end and the lines
// of a match over several records written last record first. A first pass
// counts the records; input that cannot be read twice (standard input, a
// pipe) is first copied to a temporary file. The output of the matches is
// collected in memory and written once the file is done; with -m n only the
// last n matches are kept, so "-b -m 1" finds the last occurrence.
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

void search_file_backward(RecordBuffer* rb) {
  Settings& s = run_settings;
  Stream* spooled = nullptr;
  if (rb->input && (rb->input->is_standard() || !rb->input->rewind())) {
    spooled = Stream::spool(rb->input);
    if (!spooled) {
      search_file(rb, s.match_limit);  // no room to read it twice: forward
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
  setup_record_buffer(rb);
  rb->input = in;

  // Pass 2: the forward search, its output collected per match.
  BackwardState st;
  st.collected = Stream::memory();
  st.collected->set_binary(output ? output->binary() : true);
  // What write-through passes on (-v: the records kept; -r: the copy with
  // the replacements) is the file in its own order and goes straight out;
  // only the lines of the matches are collected to be delivered last first.
  rb->output = rb->write_through ? output : output ? st.collected : nullptr;
  backward_record_total = total;
  search_file(rb, 0, note_backward_match, &st);
  backward_record_total = 0;
  rb->output = output;
  st.collected->flush();
  const std::string& text = st.collected->memory_data();

  size_t keep_from = 0;
  if (s.match_limit && st.matches.size() > s.match_limit) keep_from = st.matches.size() - s.match_limit;
  // The counts are those of the matches delivered.
  reset_file_counters();
  for (size_t i = keep_from; i < st.matches.size(); ++i) {
    MatchRecord m;
    m.first_record_number = st.matches[i].first_record;
    RecordBuffer counted;
    counted.record_number = st.matches[i].last_record;
    count_match(&m, &counted);
  }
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

}  // namespace

int run_driver(int argc, char** argv) {
  Stream::reserve_standard_descriptors();
  install_allocation_handler();
  Settings& s = run_settings;
  RunState& rs = run_state;
  rs.replacement_mask = "{_filename_}.rpl";
  rs.terminators = line_feed_terminators();
  // -Q anywhere among the first options leaves out this line as well.
  arg_cursor = 1;
  s.quiet = given_before_expression(argc, argv, 'Q');
  if (!s.quiet) message(kMsgLine, kProductLine);
  if (argc < 2) show_page_and_end(0, s.ansi_display, kExitNoArguments);

  // The vector gets one spare slot for "-" (standard input as the only file).
  std::vector<char*> args(argv, argv + argc);
  static char dash[] = "-";
  args.push_back(dash);
  int count = argc;
  rs.argc = count;
  rs.argv = args.data();

  rs.current_output = Stream::std_out();
  static RecordBuffer stdin_buffer;
  stdin_buffer.file_name = "StdInp";
  stdin_buffer.input = Stream::std_in();
  rs.stdin_buffer = &stdin_buffer;
  arg_cursor = 1;

  process_options(count, args.data());

  bool pattern_file = s.compiled_file_in_use || s.ascii_pattern_file_read;
  if (arg_cursor >= count) {
    bool ok = (s.write_compiled && pattern_file) || (s.query && s.ascii_pattern_file_read);
    if (!ok) show_page_and_end(0, s.ansi_display, kExitMissingArgument);
  }
  bool source_by_option = pattern_file || s.stdin_prompt || s.stdin_no_prompt;
  if (!source_by_option && !s.preview) {
    add_command_line_pattern(args[arg_cursor]);
    ++arg_cursor;
  }
  if (arg_cursor >= count && !(s.write_compiled && pattern_file)) {
    // Standard input is the only scan file.
    count = argc + 1;
    arg_cursor = argc;
  }

  if (!s.preview) {
    if (pattern_input.pattern_count == 0 && !s.compiled_file_in_use)
      message(kMsgNoPatterns, nullptr, true, 0, s.ansi_display, kExitNoPatterns);
    if (s.compiled_file_in_use) {
      rs.search_set = read_compiled_file(s.compiled_file);
      s.compiled_file = nullptr;
    } else {
      rs.search_set = build_search_set(s.force_regex, s.force_keyword);
      if (pattern_input.terminator_count) rs.terminators = build_terminator_set();
    }
    use_per_file_options();
    if (!s.quiet) message(rs.search_set->kind == kKindRegex ? kMsgRegexSearch : kMsgKeywordSearch, nullptr);
    if (s.query) end_run(kExitSuccess);
    static FileBuffer file_buffer;
    if (!allocate_file_buffer(&file_buffer))
      message(kMsgNoFileBuffer, nullptr, true, 0, s.ansi_display, kExitNoFileBuffer);
    rs.file_buffer = &file_buffer;
    rs.show_file_names = count_file_names(count, args.data(), arg_cursor);
  }

  if (s.write_compiled) {
    // Writing the compiled file is the whole job of such a run: when it
    // cannot be created or written, the run fails.
    Stream* out = open_and_report(s.compiled_output_name, "wb");
    if (!out || !write_compiled_file(rs.search_set, pattern_input.terminator_count ? rs.terminators : nullptr, out))
      rs.write_failure = 1;
  } else {
    rs.argc = count;
    if (s.replace && rs.replacement_mask != "stdout") {
      // No replacement file may take the place of a file the run reads:
      // the files of the whole walk are known before the first is written.
      protect_file(Stream::std_in());
      protect_files_the_walk_reads(count, args.data());
    }
    start_scan_file_walk(count, args.data());
    bool first = true;
    for (;;) {
      process_options(count, args.data());
      if (first && arg_cursor >= count && count == argc) {
        // Only options followed the expression: standard input is scanned,
        // as when nothing follows it.
        count = argc + 1;
        rs.argc = count;
        start_scan_file_walk(count, args.data());
      }
      first = false;
      RecordBuffer* rb = next_scan_file();
      if (!rb) break;
      if (!s.preview && reads_own_output(rb->input)) {
        // Refused like a file that cannot be opened: it yields no records.
        message(kMsgCantOpen, rs.current_file_name.c_str());
        rs.open_failure = 1;
        if (!rb->input->is_standard()) rb->input->close();
        rb->input = nullptr;
      }
      if (s.show_opened || s.preview) message(kMsgFileLine, rs.current_file_name.c_str());
      if (s.preview) {
        if (rb->input && !rb->input->is_standard()) rb->input->close();
        rb->input = nullptr;
        release_scan_file(rb);
        continue;
      }
      if (s.pending_totals) write_pending_totals();
      setup_record_buffer(rb);
      set_file_name_values(rb);
      if (s.replace || s.simulate)
        write_run_summary(rs.search_set->kind == kKindRegex ? 0 : 1, rb);
      if (s.backward) search_file_backward(rb);
      else search_file(rb, s.match_limit);
      if (s.replace || s.inverted) {
        // Everything still buffered, and anything not read yet, reaches the
        // output.
        clear_pins(rb);
        for (;;) {
          rb->scan_pos = rb->rec_start = rb->rec_end = rb->data_end;
          rb->term_len = 0;
          compact(rb);  // writes the consumed data through, then discards it
          if (fill(rb) == 0) break;
        }
      }
      // The replacement file is complete, unless its scan file could not be
      // read to the end: only a complete one takes its place. Closing it now
      // lets a failed write or close count for the exit status.
      if (s.replace || s.simulate)
        close_replacement_file(rb, !(rb->input && rb->input->read_failed()));
      write_file_counts(rb);
      if (rb->input && !rb->input->is_standard()) {
        rb->input->close();
        rb->input = nullptr;
      }
      release_scan_file(rb);
    }
  }

  write_run_totals();
  if (!s.quiet) message(kMsgLine, kProductLine);
  // Everything is written before the status is chosen, so that a failed
  // final write still counts.
  if (rs.replacement_log) {
    rs.replacement_log->close();
    rs.replacement_log = nullptr;
  }
  Stream::flush_standard();
  int status = counters.total_matches && rs.open_failure ? kExitMatchedWithOpenFailure
                                                         : kExitSuccess;
  if (rs.write_failure || rs.read_failure) status = kExitIncomplete;
  end_run(status);
}

}  // namespace vornik
