// Backward search (-b): the matches of a file delivered from the last to the
// first.
#pragma once

namespace vornik {

struct RecordBuffer;
struct FileSearchContext;

// Searches the file set up for the context backward; falls back to the
// forward search when input that cannot be read twice finds no room to be
// copied.
void search_file_backward(RecordBuffer* rb, const FileSearchContext& context);

}  // namespace vornik
