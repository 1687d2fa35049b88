// The per-file run summary of a replacement run: names the replacement file
// from the mask, chooses the record buffer's output (the replacement file,
// standard output for "stdout", nothing when simulating) and writes the
// header block of the scan file to the replacement log.
//
// A replacement file is written under a temporary name and takes the place
// of its name only when complete, so a run that fails or is stopped never
// leaves part of a file there nor loses what the name held. A replacement
// file that would be a file the run reads (the scan file, a later scan file,
// a pattern or list file, the log, where standard output goes) or one it has
// already written is never created: it would destroy data the run needs or
// has made. It is reported like any replacement file that cannot be created,
// and the search and the log go on without it. A scan file that could not be
// opened (or was refused) gets no replacement file.
#include "run/run_summary.h"

#include <cstdlib>

#include "input/record_buffer.h"
#include "input/scan_files.h"
#include "output/replacement.h"
#include "patterns/expansion.h"
#include "patterns/pattern_input.h"
#include "platform/file_identity.h"
#include "platform/stream.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "run/settings.h"

namespace vornik {

namespace {

// The replacement file this module opened last; only it is closed again.
Stream* g_replacement_file = nullptr;

// True when creating `name` would replace a file this run is using: the scan
// file being read, any file the run reads or has written, the replacement
// log, the file that standard output or the run's output stream goes to, or
// a list file being read. Only existing regular files can be lost that way.
bool would_overwrite_open_file(const std::string& name, const RecordBuffer* rb) {
  FileKey key;
  if (!regular_file_key(name, &key)) return false;
  return is_protected_file(name) || is_open_on(rb->input, key) || is_open_on(run_state.replacement_log, key) ||
         is_open_on(Stream::std_out(), key) || is_open_on(run_state.current_output, key) ||
         is_open_list_file(key);
}

// A replacement file still open when the program ends was not finished: it
// is removed, and its name keeps what it held.
void close_at_exit() {
  if (g_replacement_file) g_replacement_file->close();
  g_replacement_file = nullptr;
}

// A complete file takes its name's place and is never written again in this
// run; any other is removed.
void finish_replacement_file(Stream* file, bool complete) {
  if (!complete) {
    file->close();
    return;
  }
  FileKey written;
  bool known = regular_file_key_of(file->fd(), &written);
  if (file->commit() && known) run_state.protected_files.insert({written.device, written.inode});
}

Stream* open_replacement_file(const std::string& name, const RecordBuffer* rb) {
  if (name == "stdout") return Stream::std_out();
  if (would_overwrite_open_file(name, rb)) {
    message(kMsgCantOpen, name.c_str());
    run_state.open_failure = 1;
    return nullptr;
  }
  Stream* s = Stream::create_replacing(name, run_settings.untranslated ? "wb" : "w");
  if (!s) {
    message(kMsgCantOpen, name.c_str());
    run_state.open_failure = 1;
  }
  static bool exit_hook = false;
  if (s && !exit_hook) exit_hook = std::atexit(close_at_exit) == 0;
  g_replacement_file = s;
  return s;
}

}  // namespace

void open_replacement_log() {
  static bool opened = false;
  if (opened) return;
  opened = true;
  prepare_replacement_work();
  // Without a log the replacements are still made; the failure is reported
  // and counts for the exit status.
  run_state.replacement_log = open_and_report("vornik.log", "w");
}

std::string replacement_file_name() {
  std::string name = run_state.replacement_mask;
  use_file_mask_names(&run_state.file_name_values);
  expand_names(name);
  use_file_mask_names(nullptr);
  for (char& c : name)
    if (static_cast<uint8_t>(c) == 0xFF) c = '\\';
  return name;
}

void write_summary_block(Stream* log, int pattern_kind, const RecordBuffer* rb,
                         const std::string& output_name) {
  log->puts("  ");
  log->puts(kProductLine);
  log->puts("\n        Input File: ");
  log->write(rb->file_name);
  log->puts("\n        Input Path: ");
  if (rb->has_dir_path) log->write(rb->dir_path);
  log->puts("\n       Output File: ");
  log->write(output_name);
  if (!run_settings.replace) log->puts(" - Simulated");
  log->printf("\n              Case: %s/%s\n", run_settings.scan_upper_case ? "Uppercase" : "Mixed",
              run_settings.ignore_case ? "Ignore" : "Respect");
  log->printf(" First/All Matches: %s\n", run_settings.all_matches ? "All" : "First");
  uint32_t count = pattern_input.pattern_count;
  log->printf("  Replace Patterns: %u %s%s\n", count,
              pattern_kind == 0 ? "Regular Expression" : "Keyword", count >= 2 ? "s" : "");
  for (const std::string& source : pattern_input.source_names) {
    log->puts("      Pattern File: ");
    log->write(source);
    log->puts("\n");
  }
  log->puts("\n");
}

void write_run_summary(int pattern_kind, RecordBuffer* rb) {
  // A replacement file still open from the previous scan file is finished
  // now, so that it is complete even when nobody closed it.
  if (g_replacement_file) {
    g_replacement_file->set_line_ends_from(nullptr);
    if (rb->output == g_replacement_file) rb->output = nullptr;
    finish_replacement_file(g_replacement_file, true);
    g_replacement_file = nullptr;
  }
  std::string name = replacement_file_name();
  rb->output = run_settings.replace && rb->input ? open_replacement_file(name, rb) : nullptr;
  // The copy keeps the scan file's line ends, CR LF or LF.
  if (rb->output) rb->output->set_line_ends_from(rb->input);
  if (run_state.replacement_log) write_summary_block(run_state.replacement_log, pattern_kind, rb, name);
}

void discard_unfinished_replacement() {
  if (g_replacement_file) g_replacement_file->discard_temporary();
}

void close_replacement_file(RecordBuffer* rb, bool complete) {
  if (rb->output) rb->output->set_line_ends_from(nullptr);
  if (rb->output && rb->output == g_replacement_file) {
    g_replacement_file = nullptr;
    finish_replacement_file(rb->output, complete);
  }
  rb->output = nullptr;
}

}  // namespace vornik
