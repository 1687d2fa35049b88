// Compiled expression files: the byte layout of a saved pattern set, written
// with -W and read back with -f. All integers are 32-bit little-endian.
#pragma once

namespace vornik {

class Stream;
struct PatternSet;

// Writes fields 1 to 18 and commits the stream (a stream made by
// create_replacing takes its name's place only then); false when a write failed.
bool write_compiled_file(PatternSet* search_set, PatternSet* terminator_set, Stream* out);
// Reads the file (positioned after its first byte), installs the terminator
// set, mask, defaults and replacement table, closes the stream and returns
// the search set; a damaged file ends the run (201 / 202).
PatternSet* read_compiled_file(Stream* in);

}  // namespace vornik
