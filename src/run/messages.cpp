// The message table and the ways a run ends (see messages.h).
#include "run/messages.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "patterns/pattern_input.h"
#include "platform/stream.h"
#include "regex/compile.h"
#include "run/help.h"
#include "run/run_state.h"
#include "run/run_summary.h"
#include "run/settings.h"

namespace vornik {

const char* const kProductLine =
    "Vornik OS/2 Vers 1.00. Regular Expression/Keyword Search/Replace. Feb 17 1995";

namespace {
const char* const kMessages[] = {
    "\n%s\n",
    "%s\n",
    "No More Memory For Allocation",
    "Input Search Expressions: (<Ctrl-Z> Or Blank Line To Terminate)\n",
    "Expression Number Must Be Non-Zero.\n",
    "Expression Increment Must Be Non-Zero.\n",
    "Corrupted Internal Form Expression File\n",
    "No Patterns Specified for Search\n",
    "Insufficient Memory For File Buffer.\n",
    "\nCan't Open %s\n",
    "Illegal Color Option on ANSI Display Option.\n",
    "Cannot Mix ASCII and Internal Form Search Pattern Files!\n",
    "Use '-q' Option to View Expression(s).\n\n",
    "Regular Expression Search\n",
    "Keyword Search\n",
    "'m' Option Requires A Numeric Limit\n",
};

// Writes a message text, replacing "%s" by the argument; bytes of the
// argument are written as they are (a name may hold any byte).
void write_message(Stream* out, const char* text, const char* argument) {
  for (const char* p = text; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (argument) out->puts(argument);
      ++p;
    } else {
      out->put(*p);
    }
  }
}

[[noreturn]] void out_of_memory() {
  // Nothing may be allocated here: write straight to the descriptor.
  static const char text[] = "No More Memory For Allocation";
  Stream::flush_standard();
  Stream::write_std_out_directly(text, sizeof text - 1);
  // The exit handlers are skipped, so the copy being written is removed here.
  discard_unfinished_replacement();
  std::_Exit(kExitNoMemory & 0xFF);
}
}  // namespace

namespace {
thread_local MessageCapture* g_capture = nullptr;
}  // namespace

void capture_messages(MessageCapture* capture) { g_capture = capture; }

Stream* message_stream() { return g_capture ? g_capture->out : Stream::std_out(); }

void (*before_end_of_run)() = nullptr;

void message(int entry, const char* argument, bool show_page, int topic, bool ansi, int status) {
  if (entry == kMsgCantOpen && file_reports_muted) return;
  // A message is the program's own line, never part of a replacement copy
  // that standard output carries in its file's CR LF convention.
  Stream* out = message_stream();
  const Stream* copying = out->line_ends_from();
  out->set_line_ends_from(nullptr);
  write_message(out, kMessages[entry], argument);
  out->set_line_ends_from(copying);
  if (show_page) show_page_and_end(topic, ansi, status);
  if (status != 0) end_run(status);
}

void (*end_run_hook)(int status) = nullptr;

void end_run(int status) {
  if (before_end_of_run) {
    void (*owed)() = before_end_of_run;
    before_end_of_run = nullptr;
    owed();
  }
  if (end_run_hook) {
    Stream::flush_standard();
    end_run_hook(status);
  }
  if (run_state.current_output && !run_state.current_output->is_standard())
    run_state.current_output->close();
  if (run_state.replacement_log) {
    run_state.replacement_log->close();
    run_state.replacement_log = nullptr;
  }
  Stream::flush_standard();
  // A run that would end as a success (also -q) but could not write all of
  // its output, or read all of its input, must not look like one.
  if ((run_state.write_failure || run_state.read_failure) &&
      (status == kExitSuccess || status == kExitMatchedWithOpenFailure))
    status = kExitIncomplete;
  std::exit(status & 0xFF);
}

bool file_reports_muted = false;

Stream* open_and_report(const std::string& name, const char* mode) {
  Stream* s = Stream::open(name, mode);
  if (!s && !file_reports_muted) {
    message(kMsgCantOpen, name.c_str());
    run_state.open_failure = 1;
  }
  return s;
}

namespace {
// The first failed write or close of a file is reported once, and the run
// ends with status 4: a run that could not write everything must not look
// like a success.
void report_write_failure(Stream* stream) {
  run_state.write_failure = 1;
  if (stream == Stream::std_err()) return;
  if (stream == Stream::std_out()) {
    Stream::std_err()->puts("\nCan't Write StdOut\n");
    return;
  }
  write_message(Stream::std_out(), "\nCan't Write %s\n", stream->name().c_str());
}

// A read error ends what is read from that source (the stream delivers
// nothing more); the run ends with status 4, or 3 for a pattern source,
// whose reader ends the run itself.
void report_read_failure(Stream* stream) {
  if (file_reports_muted) return;
  if (g_capture) g_capture->read_failure = true;
  else run_state.read_failure = 1;
  write_message(message_stream(), "\nCan't Read %s\n", stream->name().c_str());
}
}  // namespace

void install_allocation_handler() {
  std::set_new_handler(out_of_memory);
  folded_failure_hook = report_compile_error;
  Stream::write_failure_hook = report_write_failure;
  Stream::read_failure_hook = report_read_failure;
}

}  // namespace vornik
