// The per-file run summary of a replacement run: the replacement file named
// from the mask and opened as the record buffer's output, and the header
// block of the scan file in the replacement log.
#pragma once

#include <string>

namespace vornik {

struct RecordBuffer;
class Stream;

// Opens "vornik.log" (on the first -r or -z) and the work area of the
// replacements.
void open_replacement_log();

// Expands the mask for the file, sets rb->output and writes the header block.
// pattern_kind: 0 regular expression, 1 keyword.
void write_run_summary(int pattern_kind, RecordBuffer* rb);

// The replacement-file name for the scan file: the mask expanded with the
// four file-name names only, path backslashes restored.
std::string replacement_file_name();
// Writes the header block of one scan file to `log`.
void write_summary_block(Stream* log, int pattern_kind, const RecordBuffer* rb,
                         const std::string& output_name);
// Closes the replacement file that write_run_summary opened for rb (leaves
// standard output, the run's output stream and the log alone) and clears
// rb->output. A `complete` file takes the place of its name; any other is
// removed, and what the name held before stays.
void close_replacement_file(RecordBuffer* rb, bool complete = true);
// Removes the temporary file of a replacement file not finished yet, without
// allocating: for a run that ends at once (memory exhausted).
void discard_unfinished_replacement();

}  // namespace vornik
