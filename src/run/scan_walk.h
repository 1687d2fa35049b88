// The walk over the scan-file arguments as the run drives it: the option
// processor consumes the options the walk comes to, every file found becomes
// the current file, and a replacement run learns beforehand which files the
// walk will read.
#pragma once

namespace vornik {

struct RecordBuffer;

// Starts the walk over the program's argument vector at the argument cursor.
void start_scan_walk(int argc, char** argv);
// The next scan file with its input open (or absent when the open failed),
// or nullptr when every argument is used up. The options before it have
// been processed; it is the current file name, and a file found by a
// specification turns the file-name fields on. With `open_deferred` the
// walk may hand out found files unopened, telling so there (see
// open_deferred_now and open_found_file_alone).
RecordBuffer* next_scan_file(bool* open_deferred = nullptr);

// Walks the scan-file arguments from the cursor ahead of a replacement run
// and adds every file the run will read (scan files, list files) to the
// files no replacement file may be (protect_file). Reports nothing and
// changes nothing: the cursor, the option scanner and the run's flags are
// as before. Options are read but not performed; the walk stops where an
// option would end the run.
void protect_files_the_walk_reads(int argc, char** argv);

// The file preview (-Z): every file the walk selects is opened, named with
// "\n%s\n" on standard output and closed; nothing is read.
void preview_scan_files();

}  // namespace vornik
