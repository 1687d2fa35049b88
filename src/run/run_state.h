// The driver's run-wide state: the current output stream, the file-name
// field switch, the open-failure flag, the file-name values of the file being
// scanned, the replacement-file mask, the record terminator set in force and
// the replacement log.
#pragma once

#include <cstdint>
#include <string>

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
  std::string current_file_name;  // directory and name, or "StdInp"
  // File-name values (_filename_, _file_ext_, _file_path_, _file_drive_).
  std::string filename_value;
  std::string file_ext_value;
  std::string file_path_value;  // backslashes held as 0xFF
  std::string file_drive_value = "c:";
  std::string replacement_mask = "{_filename_}.rpl";
  PatternSet* terminators = nullptr;  // the run's record terminator set
  PatternSet* search_set = nullptr;
  Stream* replacement_log = nullptr;  // "vornik.log" under -r / -z
  bool replacement_log_wanted = false;
  FileBuffer* file_buffer = nullptr;
  RecordBuffer* stdin_buffer = nullptr;
  // Argument vector of the program (the option processor's cursor is its own).
  int argc = 0;
  char** argv = nullptr;
};

extern RunState run_state;

}  // namespace vornik
