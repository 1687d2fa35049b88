// The run driver: start-up, the per-file loop, the search loop and the end
// of the run.
//
// The driver parses, matches and formats nothing itself; it fixes the order
// in which the subsystems are called and where the search resumes after each
// match.
#include "run/driver.h"

#include <vector>

#include "compiled/compiled_file.h"
#include "input/record_buffer.h"
#include "input/scan_files.h"
#include "match/dispatch.h"
#include "output/match_output.h"
#include "output/replacement.h"
#include "patterns/pattern_input.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "run/help.h"
#include "run/messages.h"
#include "run/options.h"
#include "run/run_state.h"
#include "run/settings.h"

namespace vornik {

namespace {

// show_file_names: 2 per list file, 0 for options and empty words, 1 for any
// other word, minus 1 ("-" counts 0, so standard input alone gives -1).
int32_t count_file_names(int argc, char** argv, int cursor) {
  int32_t sum = 0;
  for (int i = cursor; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] == '@') sum += 2;
    else if (a[0] == 0 || a[0] == '-' || a[0] == '/') sum += 0;
    else sum += 1;
  }
  return sum - 1;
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

void search_file(RecordBuffer* rb) {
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
    if (s.match_limit && counters.file_matches >= s.match_limit) break;
  }
}

}  // namespace

int run_driver(int argc, char** argv) {
  install_allocation_handler();
  Settings& s = run_settings;
  RunState& rs = run_state;
  rs.replacement_mask = "{_filename_}.rpl";
  rs.terminators = line_feed_terminators();
  message(kMsgLine, kProductLine);
  if (argc < 2) show_page_and_end(0, s.ansi_display, 400);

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
    if (!ok) show_page_and_end(0, s.ansi_display, 1000);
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
      message(kMsgNoPatterns, nullptr, true, 0, s.ansi_display, 100);
    if (s.compiled_file_in_use) {
      rs.search_set = read_compiled_file(s.compiled_file);
      s.compiled_file = nullptr;
    } else {
      rs.search_set = build_search_set(s.force_regex, s.force_keyword);
      if (pattern_input.terminator_count) rs.terminators = build_terminator_set();
    }
    use_per_file_options();
    message(rs.search_set->kind == kKindRegex ? kMsgRegexSearch : kMsgKeywordSearch, nullptr);
    if (s.query) end_run(0);
    static FileBuffer file_buffer;
    if (!allocate_file_buffer(&file_buffer))
      message(kMsgNoFileBuffer, nullptr, true, 0, s.ansi_display, 100);
    rs.file_buffer = &file_buffer;
    rs.show_file_names = count_file_names(count, args.data(), arg_cursor);
  }

  if (s.write_compiled) {
    Stream* out = open_and_report(s.compiled_output_name, "wb");
    if (out && !write_compiled_file(rs.search_set, pattern_input.terminator_count ? rs.terminators : nullptr, out))
      rs.write_failure = 1;
  } else {
    rs.argc = count;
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
      if (s.show_opened || s.preview) message(kMsgFileLine, rs.current_file_name.c_str());
      if (s.preview) {
        if (rb->input && !rb->input->is_standard()) rb->input->close();
        rb->input = nullptr;
        release_scan_file(rb);
        continue;
      }
      if (s.pending_totals) write_pending_totals();
      initialise(rb, nullptr, rs.current_output, rs.file_buffer, static_cast<uint8_t>(s.untranslated),
                 rs.terminators);
      rb->output = rs.current_output;
      rb->upper_case = s.scan_upper_case;
      rb->write_through = s.inverted || s.replace || s.simulate;
      if (s.fixed_record_length) rb->fixed_length = s.fixed_record_length;
      set_file_name_values(rb);
      if (s.replace || s.simulate)
        write_run_summary(rs.search_set->kind == kKindRegex ? 0 : 1, rb);
      search_file(rb);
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
      write_file_counts(rb);
      if (rb->input && !rb->input->is_standard()) rb->input->close();
      rb->input = rb->input && rb->input->is_standard() ? rb->input : nullptr;
      release_scan_file(rb);
    }
  }

  write_run_totals();
  message(kMsgLine, kProductLine);
  // Everything is written before the status is chosen, so that a failed
  // final write still counts.
  if (rs.replacement_log) {
    rs.replacement_log->close();
    rs.replacement_log = nullptr;
  }
  Stream::flush_standard();
  int status = counters.total_matches && rs.open_failure ? 2 : 0;
  if (rs.write_failure) status = 4;
  end_run(status);
}

}  // namespace vornik
