// Scan files: specifications with the extended wildcard syntax, the directory
// search, the walk over arguments and list files, and dependent files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/directory.h"
#include "platform/file_identity.h"

namespace vornik {

struct RecordBuffer;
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

// The names an extended name part selects. The walk only asks; the run's
// side compiles the set (and reports a set that cannot be compiled), so
// the walk needs no engine of its own.
class NameSet {
 public:
  virtual ~NameSet() = default;
  // True when the whole name matches one alternative of the set.
  virtual bool selects(const std::string& name) = 0;
};
// Makes the name set of an extended name part (see name_part_expressions).
using NameSetBuilder = std::unique_ptr<NameSet> (*)(const std::string& name_part);

// The alternatives of an extended name part, one anchored regular
// expression per ";" alternative numbered from 1, not yet expanded. An
// empty alternative stands for the empty name, which no entry has: it keeps
// its number but gets no expression ("^()$" would be an empty group, which
// the compiler refuses).
struct NameExpressions {
  std::vector<std::pair<std::string, uint32_t>> items;
  uint32_t alternatives = 0;  // the highest number, empty ones counted
};
NameExpressions name_part_expressions(const std::string& name_part);

// The list of files one specification names (linked through `next`); an
// extended name part is made into a name set by `build_name_set` (none:
// such a part selects no name).
RecordBuffer* find_scan_files(const std::string& spec, uint32_t attribute_mask, uint32_t flags,
                              NameSetBuilder build_name_set);
// The files of one directory that the name mask (or, with a name set, every
// file tested against the set) selects, inverted under `negate`; with
// kSearchRecurse in `flags` followed, depth first, by those of every
// sub-directory (hidden ones and symbolic links to directories excluded).
RecordBuffer* search_directory(const std::string& dir, const std::string& name_mask,
                               uint32_t attribute_mask, uint32_t flags, NameSet* name_set,
                               bool negate);
// A new record buffer carrying the entry's identity, everything else zero.
RecordBuffer* make_found_file(const DirEntry& entry, const std::string& dir);

// The list find_scan_files makes, handed out one entry at a time in the
// same order: a directory is read only when everything before its files has
// been taken, so the first files of a tree come before the rest is listed.
// A name the name set (or the negation) does not select costs no status
// call, and a file the listing reports as regular none either: such files
// carry their name and the archive attribute, without size or dates (a
// plain name looked up by the system carries them all).
class ScanFileSearch {
 public:
  ScanFileSearch(const std::string& spec, uint32_t attribute_mask, uint32_t flags,
                 NameSetBuilder build_name_set);
  // The search search_directory makes, with a name set the caller keeps.
  ScanFileSearch(const std::string& dir, const std::string& name_mask, uint32_t attribute_mask,
                 uint32_t flags, NameSet* name_set, bool negate);
  ~ScanFileSearch();
  ScanFileSearch(const ScanFileSearch&) = delete;
  ScanFileSearch& operator=(const ScanFileSearch&) = delete;
  // The next entry of the list (a file, or a directory that cannot be
  // read, see is_unreadable_directory), owned by the caller; nullptr at the
  // end, and from then on.
  RecordBuffer* next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What the walk needs of the run it serves, given when it starts.
struct WalkContext {
  // The run's current output stream: a stale dependent-file line replaces
  // it for its targets and puts the previous one back when it is used up.
  Stream** current_output = nullptr;
  // Reports a file that cannot be opened ("\nCan't Open %s\n", the failure
  // recorded); none: nothing is reported.
  void (*report_cant_open)(const std::string& name) = nullptr;
  // Adds a file the run reads or writes to the files no replacement file
  // may be; none: nothing is added.
  void (*protect)(const Stream* stream) = nullptr;
  // The record buffer of standard input, kept for the run: what "-" gives.
  RecordBuffer* stdin_buffer = nullptr;
  // Makes the name set of each extended name part the walk comes to.
  NameSetBuilder build_name_set = nullptr;
  // A walk ahead of the run that only finds out which files it will read:
  // dependent files are neither tested nor opened.
  bool ahead = false;
};

// The settings in force that the walk reads. The options between scan files
// change them, so the driver hands them over at every step.
struct WalkSettings {
  const char* read_mode = nullptr;       // for scan files; "r" when none
  const char* dependent_mode = nullptr;  // for dependent files; "w" when none
  bool recurse = false;                  // -S
  bool preview = false;                  // -Z: no dependent file is opened
  const Stream* replacement_log = nullptr;
  // Found files are handed out unopened where another thread can open them
  // by their whole name (see open_found_file_alone); the others are opened
  // as always.
  bool defer_open = false;
  // The run writes files (replacements): a specification's files are all
  // listed before its first is handed out, so that no file the run writes
  // into a directory not listed yet is found as a scan file.
  bool list_whole = false;
};

// One step of the walk: the options that stand at a cursor, a file, or the
// end of the arguments.
struct WalkStep {
  enum Kind { kEnd, kOptions, kFile };
  Kind kind = kEnd;
  // kOptions: the vector (the program's or a list-file line's) whose
  // options at `*cursor` are to be consumed now; the caller lets the option
  // processor read them and leaves `*cursor` after them.
  int argc = 0;
  char** argv = nullptr;
  int* cursor = nullptr;
  // kFile: the next scan file with its input open (or absent when the open
  // failed), its current file name (directory and name, or "StdInp"), and
  // whether it is the first file that a specification found (file names
  // are shown from then on).
  RecordBuffer* file = nullptr;
  const std::string* name = nullptr;
  bool first_found = false;
  // The file is not opened yet: open_deferred_now opens it in the walk's
  // place, open_found_file_alone anywhere.
  bool open_deferred = false;
};

// Starts the walk over the program's argument vector at `cursor`.
void start_scan_file_walk(int argc, char** argv, int cursor, const WalkContext& context);
// The next step of the walk. Options come before every word the walk takes,
// also after a specification whose files are still being handed out, so
// that options between specifications (in list-file lines too) act on the
// files that follow and are never taken for file names.
WalkStep next_walk_step(const WalkSettings& settings);
// Ends a walk ahead of the run where an option would end the run: the walk
// hands out nothing more.
void stop_scan_file_walk();
// Opens the file of the step just taken as the walk would have, reporting
// it when it cannot be opened; only before the next step.
void open_deferred_now(RecordBuffer* rb);
// Opens a found file by its whole name, touching nothing of the walk, so
// any thread may; reports nothing (nullptr: it cannot be opened).
Stream* open_found_file_alone(const RecordBuffer* rb, const std::string& name, const char* mode);
// Gives a record buffer back after its file was scanned: closes its input
// when it is still set (a caller that closed it itself sets it to nullptr)
// and frees it; the standard-input record buffer is kept for the run.
void release_scan_file(RecordBuffer* rb);
// Closes what the walk holds open and forgets it.
void end_scan_file_walk();

// Reads the list file's lines up to the next usable one and makes it the
// current argument vector (word 0 the list file's name, cursor 1), whose
// leading options are the walk's next step; false at the end of the list
// file. A stale dependent-file line opens its dependent file as the run's
// current output (not under -Z, which changes no file), unless that would
// empty a file the run still reads or writes: then it is reported as not
// opened.
bool read_list_line(Stream* list_file, const std::string& list_name);

// True when the targets of a dependent-file line must be scanned: the
// dependent file or a target is missing, or a target was written later
// (packed date, then time) than the dependent file.
bool dependent_is_stale(const std::string& dependent, const std::vector<std::string>& targets);

// True when the file with this identity is a list file of the chain being
// read, so that nothing creates it anew (which would lose the rest of it).
bool is_open_list_file(const FileKey& key);

}  // namespace vornik
