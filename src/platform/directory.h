// Directory entries and listings with the fields of the original system.
//
// An entry carries its name, attributes (read-only 0x01, hidden 0x02 for a
// name beginning with ".", system 0x04 for anything that is neither a regular
// file nor a directory, directory 0x10, archive 0x20 for every regular file),
// size (saturated at 4,294,967,295) and the packed 16-bit dates and times of
// last write, creation and last access, from local time. Listings are in
// byte order of the names, so runs are reproducible. A descent reads each
// directory once for its files and sub-directories, and opens the files it
// found through a held directory, by their own names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vornik {

constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

struct DirEntry {
  std::string name;
  uint32_t attributes = 0;
  uint32_t file_size = 0;
  uint16_t write_date = 0, write_time = 0;
  uint16_t create_date = 0, create_time = 0;
  uint16_t access_date = 0, access_time = 0;
};

// Looks up one plain name (a path as the user wrote it). Symbolic links are
// followed. Returns false when the name does not exist.
bool lookup_entry(const std::string& path, DirEntry* entry);

// True when the path (as the user wrote it) names an existing entry of any
// kind; a symbolic link counts as itself, whatever it points to.
bool entry_exists(const std::string& path);

// Opens directories by their system names, also names longer than the
// system takes in one call: a name is opened piece by piece, each piece
// relative to the directory before it, so a tree's depth is limited by
// memory alone. The directories opened last (each inside the one before)
// stay held, so the next directory below one of them is opened relative to
// it by the rest of its name: a descent walks one name per level.
class DirectoryChain {
 public:
  DirectoryChain() = default;
  DirectoryChain(const DirectoryChain&) = delete;
  DirectoryChain& operator=(const DirectoryChain&) = delete;
  ~DirectoryChain() { release(); }
  // A descriptor of the directory (a system name; "" is the current
  // directory, AT_FDCWD) usable as the base of *at calls, valid until the
  // next open or release; -1 with errno set when it cannot be opened.
  int open(const std::string& sys_dir);
  // A descriptor of the directory open for reading its entries, positioned
  // at the first; -1 with errno set when it cannot be read. Below a held
  // directory it is also the one held for the calls after it (the system
  // opens the directory once), and `*owned` is false; otherwise the caller
  // closes it.
  int open_for_reading(const std::string& sys_dir, bool* owned);
  void release();

 private:
  int open_with(const std::string& sys_dir, bool for_reading, bool* owned);
  struct Held {
    std::string path;  // ends in "/"
    int fd;
  };
  std::vector<Held> held_;
};

// Looks up `name` (a single name) in the directory `dir` (as the user wrote
// it) relative to the chain's descriptor of that directory, as lookup_entry
// does with the whole path.
bool lookup_entry_in(DirectoryChain* chain, const std::string& dir, const std::string& name,
                     DirEntry* entry);

// Lists the entries of a directory (as the user wrote it; empty = current
// directory), "." and ".." excluded, in byte order of the names. Entries whose
// attributes include hidden or system bits not in `attribute_mask` are left
// out, and so are directories unless kAttrDirectory is in the mask (then only
// directories are listed, and a symbolic link to a directory is not one).
std::vector<DirEntry> list_directory(const std::string& dir, uint32_t attribute_mask);

// The files a reading keeps, by name alone: it is asked before any status
// call, so that a name nobody wants costs none.
class NameFilter {
 public:
  virtual bool wants(const std::string& name) = 0;

 protected:
  ~NameFilter() = default;
};

// One reading of a directory for both of what a descent needs: its files
// (when `files`: as list_directory with `file_mask`, which must not hold
// kAttrDirectory, and only those `filter` wants when one is given) and the
// names of its sub-directories (when `subdirectories`: the entries
// list_directory with kAttrDirectory gives), each in byte order. The listing
// is emptied first; a directory that cannot be read leaves it empty.
// A directory that could not be read sets `failed`, and `missing` too when
// it (or a directory on its path) does not exist. The directory is opened
// through `chain` when one is given.
// Without `file_status` a file that the listing itself reports as a regular
// file is taken without a status call: it carries its name and the archive
// (and hidden) attribute, and no size, dates or read-only bit. Links and
// entries of a kind the listing does not report are looked up as always.
struct DirectoryListing {
  std::vector<DirEntry> files;
  std::vector<std::string> subdirectories;
  bool failed = false;
  bool missing = false;
};
void read_directory(const std::string& dir, uint32_t file_mask, bool files, bool subdirectories,
                    DirectoryListing* listing, DirectoryChain* chain = nullptr,
                    NameFilter* filter = nullptr, bool file_status = true);

// For tests: every reading treats the kinds the listing reports as unknown,
// as some file systems report them, so that each entry is looked up.
void set_listed_kinds_unknown(bool unknown);

// Finds the first entry the system's own lookup gives for a path: a name
// part with the system wildcards "*" and "?" is matched (case-sensitively,
// "*" any run of bytes, "?" one byte) against the listing of its directory
// with `attribute_mask`, first entry in byte order; any other name is looked
// up exactly, as lookup_entry does. Directories are never found, nor system
// entries unless kAttrSystem is in the mask. False when nothing is found.
bool find_first_entry(const std::string& path, uint32_t attribute_mask, DirEntry* entry);

// The directory of the files opened last, held open so that the files
// after them in the same directory are opened by their own names (the
// system then walks no path but the name). A listing hands its files out
// directory by directory, so one held directory serves them all.
class HeldDirectory {
 public:
  HeldDirectory() = default;
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  ~HeldDirectory() { release(); }
  // The descriptor of the directory `dir` (as the user or a listing wrote
  // it) when the file `name` in it, looked up by `name` alone relative to
  // that descriptor, is the file the whole path `dir` + `name` names: true
  // then. False when it cannot be (the directory does not open, or the path
  // mapping would take the name apart: a "\" in it, or a drive formed with
  // it); the caller then opens by the whole path.
  bool holds(const std::string& dir, const std::string& name, int* dir_fd);
  // Closes the held directory.
  void release();

 private:
  std::string dir_;       // as written
  std::string sys_dir_;   // as the system is asked
  DirectoryChain chain_;  // fd_ is its descriptor of sys_dir_
  int fd_ = -1;
  bool held_ = false;     // dir_ is the held one (fd_ -1: it did not open)
};

// Packs a time as the original system did: date = (year - 1980) << 9 |
// month << 5 | day, time = hour << 11 | minute << 5 | second / 2; times
// before 1980 count as 1980-01-01 00:00:00.
void pack_time(int64_t epoch_seconds, uint16_t* date, uint16_t* time);

}  // namespace vornik
