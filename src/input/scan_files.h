// Scan files: specifications with the extended wildcard syntax, the directory
// search, the walk over arguments and list files, and dependent files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/file_identity.h"

namespace vornik {

struct RecordBuffer;
struct PatternSet;
class Stream;

constexpr uint32_t kSearchFiles = 1;
constexpr uint32_t kSearchRecurse = 2;
// The found list also holds, in walk order, each directory of the search
// that cannot be read (see is_unreadable_directory), so that it is reported
// where it stands instead of being passed over.
constexpr uint32_t kSearchReportUnreadable = 4;
// True for such an entry: it carries the directory in `dir_path`.
bool is_unreadable_directory(const RecordBuffer* rb);
// Scan files are searched with the archive and read-only attributes: normal,
// archived and read-only files, never hidden or system ones.
constexpr uint32_t kScanFileAttributes = kAttrArchive | kAttrReadOnly;
// A name part holding one of these is a wildcard (a name set); any other
// name part is a plain name that the system looks up.
constexpr const char* kExtendedNameChars = "()[]|*+?";
// List files nested deeper than this are refused like a list file that is
// already open in the chain, so every run ends.
constexpr int kMaxListFileNesting = 64;

// The list of files one specification names (linked through `next`).
RecordBuffer* find_scan_files(const std::string& spec, uint32_t attribute_mask, uint32_t flags);
// The name set of an extended name part: one anchored expression per ";"
// alternative, compiled on a pattern list of its own (the search patterns'
// state is never touched). A set that yields no automaton matches no name.
PatternSet* build_name_set(const std::string& name_part);
// The files of one directory that the name mask (or, with a name set, every
// file tested against the set) selects, inverted under `negate`; with
// kSearchRecurse in `flags` followed, depth first, by those of every
// sub-directory (hidden ones and symbolic links to directories excluded).
RecordBuffer* search_directory(const std::string& dir, const std::string& name_mask,
                               uint32_t attribute_mask, uint32_t flags, PatternSet* name_set,
                               bool negate);
// A new record buffer carrying the entry's identity, everything else zero.
RecordBuffer* make_found_file(const DirEntry& entry, const std::string& dir);

// Starts the walk over the program's argument vector at the cursor.
void start_scan_file_walk(int argc, char** argv);
// The next scan file with its input open (or absent when the open failed),
// or nullptr when every argument is used up. Sets the current file name.
RecordBuffer* next_scan_file();
// Gives a record buffer back after its file was scanned: closes its input
// when it is still set (a caller that closed it itself sets it to nullptr)
// and frees it; the standard-input record buffer is kept for the run.
void release_scan_file(RecordBuffer* rb);

// Lets the option processor consume the options at the cursor of whichever
// argument vector is current (the program's or a list-file line's). The
// driver may call this between scan files; next_scan_file also does it
// before every word it takes. Between calls `arg_cursor` is the program vector's
// cursor while that vector is current and its end while a list-file line is
// current, so a direct process_options on the program vector then does
// nothing.
void process_scan_options();

// Reads the list file's lines up to the next usable one and makes it the
// current argument vector (word 0 the list file's name, cursor 1), its
// leading options processed; false at the end of the list file. A stale
// dependent-file line opens its dependent file as the run's current output
// (not under -Z, which changes no file), unless that would empty a file the
// run still reads or writes: then it is reported as not opened.
bool read_list_line(Stream* list_file, const std::string& list_name);

// True when the targets of a dependent-file line must be scanned: the
// dependent file or a target is missing, or a target was written later
// (packed date, then time) than the dependent file.
bool dependent_is_stale(const std::string& dependent, const std::vector<std::string>& targets);

// True when the file with this identity is a list file of the chain being
// read, so that nothing creates it anew (which would lose the rest of it).
bool is_open_list_file(const FileKey& key);

// Walks the scan-file arguments from the cursor ahead of a replacement run
// and adds every file the run will read (scan files, list files) to the
// files no replacement file may be (protect_file). Reports nothing and
// changes nothing: the cursor, the option scanner and the run's flags are
// as before.
void protect_files_the_walk_reads(int argc, char** argv);

// The file preview (-Z): every file the walk selects is opened, named with
// "\n%s\n" on standard output and closed; nothing is read.
void preview_scan_files();

}  // namespace vornik
