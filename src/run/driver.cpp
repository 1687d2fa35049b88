// The run driver: start-up, the per-file loop, the search loop and the end
// of the run.
//
// The driver parses, matches and formats nothing itself; it fixes the order
// in which the subsystems are called and where the search resumes after each
// match.
#include "run/driver.h"

#include <string>
#include <vector>

#include "input/record_buffer.h"
#include "input/scan_files.h"
#include "output/match_output.h"
#include "patterns/pattern_input.h"
#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "run/backward_search.h"
#include "run/compiled_file.h"
#include "run/file_search.h"
#include "run/help.h"
#include "run/messages.h"
#include "run/option_scanner.h"
#include "run/options.h"
#include "run/parallel_search.h"
#include "run/run_state.h"
#include "run/run_summary.h"
#include "run/scan_walk.h"
#include "run/settings.h"
#include "run/terminator_sets.h"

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
  FileNameValues& v = run_state.file_name_values;
  if (!rb->file_name.empty() || rb->has_dir_path || rb->input) {
    const std::string& name = rb->file_name;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
      v.file_ext.clear();
      v.filename = name;
    } else {
      v.file_ext = name.substr(dot + 1);
      v.filename = name.substr(0, dot);
    }
  }
  if (!rb->has_dir_path) {
    v.file_path.clear();
  } else {
    const std::string& d = rb->dir_path;
    if (d.size() >= 2 && d[1] == ':') {
      v.file_drive = d.substr(0, 2);
      v.file_path = d.substr(2);
    } else {
      v.file_drive.clear();
      v.file_path = d;
    }
  }
  // Backslashes of the path survive the mask's escape processing as 0xFF.
  for (char& c : v.file_path)
    if (c == '\\') c = static_cast<char>(0xFF);
}

// The walk's part of a scan file: a file that is the run's own output is
// refused, and the file is named under -o or -Z. False when nothing more is
// done with it (-Z).
bool announce_scan_file(RecordBuffer* rb) {
  const Settings& s = run_settings;
  RunState& rs = run_state;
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
    return false;
  }
  return true;
}

// The search of one scan file on the calling thread, with the run's
// settings in force and its output.
void search_scan_file_here(RecordBuffer* rb) {
  Settings& s = run_settings;
  RunState& rs = run_state;
  if (s.pending_totals) {
    s.pending_totals = 0;
    write_pending_totals(counters, rs.current_output ? rs.current_output : Stream::std_out(),
                         s.untranslated != 0);
  }
  const FileSearchContext context = run_search_context();
  setup_record_buffer(rb, context);
  set_file_name_values(rb);
  if (s.replace || s.simulate) write_run_summary(rs.search_set->kind == kKindRegex ? 0 : 1, rb);
  if (s.backward) search_file_backward(rb, context);
  else search_file(rb, context, s.match_limit);
  pass_on_the_rest(rb, s);
  // The replacement file is complete, unless its scan file could not be
  // read to the end: only a complete one takes its place. Closing it now
  // lets a failed write or close count for the exit status.
  if (s.replace || s.simulate) close_replacement_file(rb, !(rb->input && rb->input->read_failed()));
  write_file_counts(counters, rb, s, rs.show_file_names, rs.replacement_log, rs.current_file_name);
  close_scan_input(rb);
  release_scan_file(rb);
}

}  // namespace

int run_driver(int argc, char** argv) {
  Stream::reserve_standard_descriptors();
  install_allocation_handler();
  serve_run(&run_host());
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
    // It goes to a temporary file put in its name's place once complete, so
    // a failed write never leaves half a file where a good one was; and it
    // never takes the place of a pattern file this run has read.
    Stream* out = nullptr;
    if (!is_protected_file(s.compiled_output_name)) out = Stream::create_replacing(s.compiled_output_name, "wb");
    if (!out) {
      message(kMsgCantOpen, s.compiled_output_name.c_str());
      rs.open_failure = 1;
    }
    if (!out || !write_compiled_file(rs.search_set, pattern_input.terminator_count ? rs.terminators : nullptr, out))
      rs.write_failure = 1;
  } else {
    if (s.replace && rs.replacement_mask != "stdout") {
      // No replacement file may take the place of a file the run reads:
      // the files of the whole walk are known before the first is written.
      protect_file(Stream::std_in());
      protect_files_the_walk_reads(count, args.data());
    }
    process_options(count, args.data());
    if (arg_cursor >= count && count == argc) {
      // Only options followed the expression: standard input is scanned,
      // as when nothing follows it.
      count = argc + 1;
    }
    start_scan_walk(count, args.data());
    const unsigned threads = s.preview || s.replace || s.simulate ? 1 : search_threads(s);
    if (threads > 1) {
      search_scan_files_in_parallel(threads, ScanFileSteps{announce_scan_file, search_scan_file_here});
    } else {
      for (;;) {
        RecordBuffer* rb = next_scan_file();
        if (!rb) break;
        if (announce_scan_file(rb)) search_scan_file_here(rb);
      }
    }
  }

  write_run_totals(counters, rs.current_output, s);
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
