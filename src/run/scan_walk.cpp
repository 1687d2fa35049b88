// The walk over the scan-file arguments as the run drives it (see
// scan_walk.h).
#include "run/scan_walk.h"

#include <string>

#include "input/record_buffer.h"
#include "input/scan_files.h"
#include "platform/stream.h"
#include "run/messages.h"
#include "run/name_set.h"
#include "run/option_scanner.h"
#include "run/options.h"
#include "run/run_state.h"
#include "run/settings.h"

namespace vornik {

namespace {

void report_cant_open(const std::string& name) {
  message(kMsgCantOpen, name.c_str());
  run_state.open_failure = 1;
}

WalkContext run_walk_context() {
  if (!run_state.stdin_buffer) {
    // Kept for the run, as the driver's own is.
    RecordBuffer* rb = new RecordBuffer();
    rb->file_name = "StdInp";
    rb->input = Stream::std_in();
    run_state.stdin_buffer = rb;
  }
  WalkContext context;
  context.current_output = &run_state.current_output;
  context.report_cant_open = report_cant_open;
  context.protect = protect_file;
  context.stdin_buffer = run_state.stdin_buffer;
  context.build_name_set = build_name_set;
  return context;
}

WalkSettings walk_settings() {
  const Settings& s = run_settings;
  WalkSettings settings;
  settings.read_mode = s.read_mode;
  settings.dependent_mode = s.dependent_mode;
  settings.recurse = s.recurse != 0;
  settings.preview = s.preview != 0;
  settings.replacement_log = run_state.replacement_log;
  settings.list_whole = s.replace != 0;
  return settings;
}

// Lets the option processor (or, ahead of the run, the scanner alone) read
// the options of the step; false when the scanner refused one.
bool consume_options(const WalkStep& step, bool ahead) {
  arg_cursor = *step.cursor;
  bool ok = true;
  if (ahead) ok = skip_options(step.argc, step.argv);
  else process_options(step.argc, step.argv);
  *step.cursor = arg_cursor;
  return ok;
}

}  // namespace

void start_scan_walk(int argc, char** argv) {
  start_scan_file_walk(argc, argv, arg_cursor, run_walk_context());
}

RecordBuffer* next_scan_file(bool* open_deferred) {
  WalkSettings settings;
  for (;;) {
    settings = walk_settings();
    settings.defer_open = open_deferred != nullptr;
    WalkStep step = next_walk_step(settings);
    switch (step.kind) {
      case WalkStep::kOptions:
        consume_options(step, false);
        break;
      case WalkStep::kFile:
        run_state.current_file_name = *step.name;
        if (step.first_found && run_state.show_file_names == 0) run_state.show_file_names = 1;
        if (open_deferred) *open_deferred = step.open_deferred;
        return step.file;
      case WalkStep::kEnd:
        return nullptr;
    }
  }
}

void protect_files_the_walk_reads(int argc, char** argv) {
  const OptionScannerState scanner = save_option_scanner();
  file_reports_muted = true;
  WalkContext context = run_walk_context();
  context.report_cant_open = nullptr;
  context.ahead = true;
  start_scan_file_walk(argc, argv, arg_cursor, context);
  // Each file is opened as the run will open it, so that what is protected
  // is the very file the run reads.
  for (;;) {
    WalkStep step = next_walk_step(walk_settings());
    if (step.kind == WalkStep::kEnd) break;
    if (step.kind == WalkStep::kOptions) {
      if (!consume_options(step, true)) stop_scan_file_walk();
      continue;
    }
    protect_file(step.file->input);
    release_scan_file(step.file);
  }
  end_scan_file_walk();
  file_reports_muted = false;
  restore_option_scanner(scanner);
}

void preview_scan_files() {
  for (;;) {
    RecordBuffer* rb = next_scan_file();
    if (!rb) return;
    message(kMsgFileLine, run_state.current_file_name.c_str());
    release_scan_file(rb);
  }
}

}  // namespace vornik
