// The driver's run-wide state: the current output stream, the file-name
// field switch, the open-failure flag, the file-name values of the file being
// scanned, the replacement-file mask, the record terminator set in force and
// the replacement log.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "common/run_host.h"
#include "patterns/expansion.h"

namespace vornik {

class Stream;
struct PatternSet;
struct FileBuffer;
struct RecordBuffer;

struct RunState {
  Stream* current_output = nullptr;  // standard output or a dependent file
  int32_t show_file_names = 0;
  uint32_t open_failure = 0;
  uint32_t write_failure = 0;  // some output could not be written
  uint32_t read_failure = 0;   // some input could not be read to its end
  std::string current_file_name;  // directory and name, or "StdInp"
  // File-name values (_filename_, _file_ext_, _file_path_, _file_drive_).
  FileNameValues file_name_values;
  std::string replacement_mask = "{_filename_}.rpl";
  PatternSet* terminators = nullptr;  // the run's record terminator set
  PatternSet* search_set = nullptr;
  Stream* replacement_log = nullptr;  // "vornik.log" under -r / -z
  bool replacement_log_wanted = false;
  FileBuffer* file_buffer = nullptr;
  RecordBuffer* stdin_buffer = nullptr;
  // The regular files (device, inode) that no replacement file may be:
  // every file the run reads and every file it has written.
  std::set<std::pair<uint64_t, uint64_t>> protected_files;
};

extern RunState run_state;

// The run as pattern input sees it (run_settings, run_state and the run's
// messages, pages and end).
RunHost& run_host();

// Adds the file open as `stream` (when it is a regular file) to the files
// no replacement file may be.
void protect_file(const Stream* stream);
// True when the existing regular file `name` is one of them.
bool is_protected_file(const std::string& name);

}  // namespace vornik
