// Scan files: specifications with the extended wildcard syntax, the directory
// search, the walk over arguments and list files, and dependent files.
#pragma once

#include <cstdint>
#include <string>

namespace vornik {

struct RecordBuffer;
struct PatternSet;

constexpr uint32_t kSearchFiles = 1;
constexpr uint32_t kSearchRecurse = 2;

// The list of files one specification names (linked through `next`).
RecordBuffer* find_scan_files(const std::string& spec, uint32_t attribute_mask, uint32_t flags);
PatternSet* build_name_set(const std::string& name_part);

// Starts the walk over the program's argument vector at the cursor.
void start_scan_file_walk(int argc, char** argv);
// The next scan file with its input open (or absent when the open failed),
// or nullptr when every argument is used up. Sets the current file name.
RecordBuffer* next_scan_file();
// Gives a record buffer back after its file was scanned.
void release_scan_file(RecordBuffer* rb);

}  // namespace vornik
