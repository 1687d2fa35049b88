// What the subsystems below the run ask of the run they serve: its message
// table, its help pages and its end, and the files it opens, reports and
// protects. The run implements it; pattern input and output are handed it,
// so every message, page and status is the run's own.
#pragma once

#include <string>

namespace vornik {

class Stream;
struct Settings;

// The entries of the run's message table.
enum Message {
  kMsgFileLine = 0,       // "\n%s\n"
  kMsgLine = 1,           // "%s\n"
  kMsgNoMemory = 2,       // "No More Memory For Allocation"
  kMsgPrompt = 3,
  kMsgZeroExpressionNumber = 4,
  kMsgZeroIncrement = 5,
  kMsgCorruptedCompiledFile = 6,
  kMsgNoPatterns = 7,
  kMsgNoFileBuffer = 8,
  kMsgCantOpen = 9,       // "\nCan't Open %s\n"
  kMsgIllegalColour = 10,
  kMsgCannotMix = 11,
  kMsgUseQ = 12,
  kMsgRegexSearch = 13,
  kMsgKeywordSearch = 14,
  kMsgNumericLimit = 15,
};

class RunHost {
 public:
  // The settings in force.
  virtual const Settings& settings() const = 0;
  // Prints the entry (with its argument) on standard output; with
  // `show_page` the help page of `topic` (0 = usage page) follows, with
  // colours when `ansi`. A nonzero status then ends the run.
  virtual void message(int entry, const char* argument, bool show_page, int topic, bool ansi,
                       int status) = 0;
  // Shows the page of `topic`; a nonzero status then ends the run.
  virtual void show_page_and_end(int topic, bool ansi, int status) = 0;
  [[noreturn]] virtual void end_run(int status) = 0;
  // Opens a file the user named; a failure is reported and recorded, and
  // gives nullptr.
  virtual Stream* open_and_report(const std::string& name, const char* mode) = 0;
  // Records that some file could not be opened (the failure is reported).
  virtual void record_open_failure() = 0;
  // Adds the file open as `stream` to the files no replacement file may be.
  virtual void protect_file(const Stream* stream) = 0;
  // The replacement-file mask in force from now on.
  virtual void set_replacement_mask(const std::string& mask) = 0;
  virtual const std::string& replacement_mask() const = 0;

 protected:
  ~RunHost() = default;
};

}  // namespace vornik
