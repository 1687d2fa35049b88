// The message table, ending the run with a status, the allocation failure
// handler and the open-and-report routine.
#pragma once

#include <string>

#include "common/exit_status.h"
#include "common/run_host.h"

namespace vornik {

class Stream;

extern const char* const kProductLine;

// Prints the entry (with its argument) on standard output. With show_page the
// help page of `topic` (0 = usage page) follows, shown with colours when
// `ansi`. A nonzero status then ends the run.
void message(int entry, const char* argument, bool show_page = false, int topic = 0,
             bool ansi = false, int status = 0);

// Ends the run: flushes and closes every output stream, returns the status.
[[noreturn]] void end_run(int status);

// Test and fuzz harnesses may catch the end of a run instead of exiting:
// when set, end_run calls the hook (which must not return, e.g. it throws).
extern void (*end_run_hook)(int status);

// Opens a file the user named; on failure prints "\nCan't Open %s\n", sets
// the open-failure flag and returns nullptr.
Stream* open_and_report(const std::string& name, const char* mode);

// While set, files that cannot be opened or read are not reported and not
// recorded: a walk that only finds out which files the run will read must
// not report a name twice.
extern bool file_reports_muted;

// Where this thread's messages go while the run searches files side by
// side: a file searched apart writes its "Can't Read" into its own output,
// and the walk's messages wait for the files before them. While a capture is
// set, every message, help page and read-failure report of the thread goes
// to `out` instead of standard output, and read failures are recorded in the
// capture instead of the run.
struct MessageCapture {
  Stream* out = nullptr;
  bool read_failure = false;
};
void capture_messages(MessageCapture* capture);
// Standard output, or this thread's capture.
Stream* message_stream();

// Called (once) by the first end_run of the thread that set it, before
// anything else: the parallel search writes what is owed before the run ends.
extern void (*before_end_of_run)();

// Installs the one allocation-failure handler of the program (and the
// reports of failed writes and reads, and of a case-folded automaton that
// outgrows its budget during a search).
void install_allocation_handler();

}  // namespace vornik
