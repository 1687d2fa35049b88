// Directory lookups and listings (see directory.h).
#include "platform/directory.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/paths.h"

namespace vornik {

namespace {

void pack_local_time(int64_t epoch_seconds, uint16_t* date, uint16_t* time) {
  time_t t = static_cast<time_t>(epoch_seconds);
  struct tm tmv;
  if (!localtime_r(&t, &tmv) || tmv.tm_year + 1900 < 1980) {
    *date = (0 << 9) | (1 << 5) | 1;
    *time = 0;
    return;
  }
  int year = tmv.tm_year + 1900 - 1980;
  if (year > 127) year = 127;
  *date = static_cast<uint16_t>((year << 9) | ((tmv.tm_mon + 1) << 5) | tmv.tm_mday);
  *time = static_cast<uint16_t>((tmv.tm_hour << 11) | (tmv.tm_min << 5) | (tmv.tm_sec / 2));
}

}  // namespace

void pack_time(int64_t epoch_seconds, uint16_t* date, uint16_t* time) {
  // The files of a tree mostly share a few times, and every entry packs two
  // (last write and last access): the conversions of the last two distinct
  // times are kept. The process never changes its time zone.
  struct Packed {
    int64_t seconds;
    uint16_t date, time;
  };
  static Packed kept[2];
  static int kept_count = 0;
  for (int i = 0; i < kept_count; ++i) {
    if (kept[i].seconds == epoch_seconds) {
      *date = kept[i].date;
      *time = kept[i].time;
      return;
    }
  }
  pack_local_time(epoch_seconds, date, time);
  kept[1] = kept[0];
  kept[0] = {epoch_seconds, *date, *time};
  if (kept_count < 2) ++kept_count;
}

namespace {

void fill_entry(const std::string& name, const struct stat& st, DirEntry* e) {
  e->name = name;
  uint32_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= kAttrDirectory;
  else if (S_ISREG(st.st_mode)) a |= kAttrArchive;
  else a |= kAttrSystem;
  if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') a |= kAttrHidden;
  e->attributes = a;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  e->file_size = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  pack_time(st.st_mtime, &e->write_date, &e->write_time);
  pack_time(st.st_atime, &e->access_date, &e->access_time);
  // POSIX stat reports no birth time: creation is the modification time.
  e->create_date = e->write_date;
  e->create_time = e->write_time;
}

// The system's wildcard rule: "*" any run of bytes, "?" exactly one byte,
// everything else itself. Iterative, so no name drives the recursion.
bool wildcard_match(const std::string& mask, const std::string& name) {
  size_t m = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (star != std::string::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

bool lookup_entry(const std::string& path, DirEntry* entry) {
  std::string sys = system_path(path);
  if (sys.empty()) return false;
  struct stat st;
  if (stat(sys.c_str(), &st) != 0) return false;
  std::string name = sys;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  fill_entry(name, st, entry);
  return true;
}

bool entry_exists(const std::string& path) {
  std::string sys = system_path(path);
  struct stat st;
  return !sys.empty() && lstat(sys.c_str(), &st) == 0;
}

namespace {

// Held directories are only ever the base of further *at calls.
#ifdef O_PATH
constexpr int kChainFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kChainFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
constexpr int kReadFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// The longest piece of a name handed to the system in one call, well below
// its path-length limit; a piece always ends at a separator.
constexpr size_t kPieceLength = 2048;
// Enough for the levels a descent comes back to; the outermost goes first.
constexpr size_t kHeldDirectories = 16;

}  // namespace

int DirectoryChain::open(const std::string& sys_dir) { return open_with(sys_dir, false, nullptr); }

int DirectoryChain::open_for_reading(const std::string& sys_dir, bool* owned) {
  return open_with(sys_dir, true, owned);
}

int DirectoryChain::open_with(const std::string& sys_dir, bool for_reading, bool* owned) {
  if (owned) *owned = true;
  if (sys_dir.empty())
    return for_reading ? ::openat(AT_FDCWD, ".", kReadFlags) : AT_FDCWD;
  std::string key = sys_dir;
  if (key.back() != '/') key += '/';
  while (!held_.empty() && key.compare(0, held_.back().path.size(), held_.back().path) != 0) {
    ::close(held_.back().fd);
    held_.pop_back();
  }
  int base = held_.empty() ? AT_FDCWD : held_.back().fd;
  size_t pos = held_.empty() ? 0 : held_.back().path.size();
  int fd = -1;  // the piece opened last, ours to close
  for (;;) {
    // Relative to a directory, a piece must not begin with "/" ("a//b").
    if (pos > 0)
      while (pos < key.size() && key[pos] == '/') ++pos;
    if (pos >= key.size()) break;
    size_t end = key.size() - 1;  // the key ends in "/"
    if (end - pos >= kPieceLength) {
      end = key.rfind('/', pos + kPieceLength - 1);
      if (end == std::string::npos || end < pos) end = key.find('/', pos);
    }
    std::string piece = key.substr(pos, end + 1 - pos);
    // The last piece of a directory to be read is opened for reading at
    // once: it serves as the base of later calls just as well.
    const bool last = end + 1 >= key.size();
    int next = ::openat(base, piece.c_str(), for_reading && last ? kReadFlags : kChainFlags);
    if (fd >= 0) {
      int saved = errno;
      ::close(fd);
      errno = saved;
    }
    if (next < 0) return -1;
    fd = base = next;
    pos = end + 1;
  }
  if (fd < 0) {
    // The held directory itself, written otherwise: read through a
    // descriptor of its own, positioned at its start.
    return for_reading ? ::openat(base, ".", kReadFlags) : base;
  }
  held_.push_back({std::move(key), fd});
  if (held_.size() > kHeldDirectories) {
    ::close(held_.front().fd);
    held_.erase(held_.begin());
  }
  if (owned) *owned = false;
  return fd;
}

void DirectoryChain::release() {
  for (const Held& h : held_) ::close(h.fd);
  held_.clear();
}

bool lookup_entry_in(DirectoryChain* chain, const std::string& dir, const std::string& name,
                     DirEntry* entry) {
  if (name.empty() || !joins_unchanged(dir, name)) return lookup_entry(dir + name, entry);
  int fd = chain->open(system_path(dir));
  struct stat st;
  if (fd == -1 || fstatat(fd, name.c_str(), &st, 0) != 0) return false;
  fill_entry(name, st, entry);
  return true;
}

namespace {

// The names of one reading, each ended by a zero byte in one block, so
// that a directory costs no allocation per entry.
struct ListedName {
  uint32_t offset;
  unsigned char type;
};

bool g_kinds_unknown = false;

// Reads every name of the open directory `fd` ("." and ".." left out) with
// the kind the listing reports; 0, or the error that ended the reading.
int list_names(int fd, std::string* block, std::vector<ListedName>* names) {
#if defined(__linux__)
  alignas(8) char buffer[32 * 1024];
  for (;;) {
    ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* de = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += de->d_reclen;
      const char* n = de->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      names->push_back({static_cast<uint32_t>(block->size()), g_kinds_unknown ? static_cast<unsigned char>(DT_UNKNOWN) : de->d_type});
      block->append(n, std::strlen(n) + 1);
    }
  }
#else
  int own = ::dup(fd);
  DIR* d = own < 0 ? nullptr : fdopendir(own);
  if (!d) {
    int error = errno;
    if (own >= 0) ::close(own);
    return error;
  }
  int error = 0;
  for (;;) {
    errno = 0;
    struct dirent* de = readdir(d);
    if (!de) {
      error = errno;
      break;
    }
    const char* n = de->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    names->push_back({static_cast<uint32_t>(block->size()), g_kinds_unknown ? static_cast<unsigned char>(DT_UNKNOWN) : de->d_type});
    block->append(n, std::strlen(n) + 1);
  }
  closedir(d);
  return error;
#endif
}

// What one reading of a directory is to deliver.
struct Wanted {
  bool files = false;
  uint32_t file_mask = 0;
  bool subdirectories = false;
  bool hidden_subdirectories = false;
  bool subdirectory_status = false;  // full entries, not names alone
  bool file_status = true;           // full entries for regular files too
  NameFilter* filter = nullptr;
};

// Reads a directory once, for its files and its sub-directories alike, in
// byte order of the names. Every status call is made relative to the open
// directory, so the system walks no path but the entry's own name, and the
// kind the listing reports spares the call wherever it already decides:
// directories are no files, anything else no sub-directory, a
// sub-directory's name is all that a caller without `subdirectory_status`
// reads of it, and a regular file is one without a call unless its status
// is wanted. A name the filter refuses is never looked up as a file.
int read_entries(const std::string& dir, const Wanted& w, std::vector<DirEntry>* files,
                 std::vector<DirEntry>* subdirs, std::vector<std::string>* subdir_names,
                 DirectoryChain* chain) {
  DirectoryChain own_chain;
  bool owned = true;
  const int dir_fd = (chain ? chain : &own_chain)->open_for_reading(system_path(dir), &owned);
  if (dir_fd < 0) return errno;
  std::string block;
  std::vector<ListedName> names;
  const int error = list_names(dir_fd, &block, &names);
  const char* base = block.data();
  // Unsigned byte order, as the names compare in std::string.
  std::sort(names.begin(), names.end(), [base](const ListedName& a, const ListedName& b) {
    return std::strcmp(base + a.offset, base + b.offset) < 0;
  });
  std::string n;
  for (const ListedName& entry : names) {
    n.assign(base + entry.offset);
    const bool hidden = n[0] == '.';
    struct stat own;  // of the entry itself, a symbolic link not followed
    bool have_own = false;
    if (w.subdirectories && (!hidden || w.hidden_subdirectories) &&
        (entry.type == DT_DIR || entry.type == DT_UNKNOWN)) {
      // Sub-directories are listed by their own kind: a symbolic link to a
      // directory is not descended into (no loops).
      if (entry.type == DT_DIR && !w.subdirectory_status) {
        subdir_names->push_back(n);
      } else if (fstatat(dir_fd, n.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0) {
        have_own = true;
        if (S_ISDIR(own.st_mode)) {
          if (w.subdirectory_status) {
            DirEntry e;
            fill_entry(n, own, &e);
            subdirs->push_back(std::move(e));
          } else {
            subdir_names->push_back(n);
          }
        }
      }
    }
    if (!w.files || entry.type == DT_DIR) continue;
    if (hidden && !(w.file_mask & kAttrHidden)) continue;
    if (have_own && S_ISDIR(own.st_mode)) continue;
    if (w.filter && !w.filter->wants(n)) continue;
    if (!w.file_status) {
      if (entry.type == DT_REG) {
        DirEntry e;
        e.name = n;
        e.attributes = kAttrArchive | (hidden ? kAttrHidden : 0);
        files->push_back(std::move(e));
        continue;
      }
      // Devices, pipes and sockets are system entries whatever their status.
      const bool system = entry.type == DT_CHR || entry.type == DT_BLK ||
                          entry.type == DT_FIFO || entry.type == DT_SOCK;
      if (system && !(w.file_mask & kAttrSystem)) continue;
    }
    struct stat st;
    if (have_own && !S_ISLNK(own.st_mode)) st = own;
    else if (fstatat(dir_fd, n.c_str(), &st, 0) != 0) continue;
    DirEntry e;
    fill_entry(n, st, &e);
    if ((e.attributes & kAttrSystem) && !(w.file_mask & kAttrSystem)) continue;
    if (e.attributes & kAttrDirectory) continue;
    files->push_back(std::move(e));
  }
  if (owned) ::close(dir_fd);
  return error;
}

}  // namespace

std::vector<DirEntry> list_directory(const std::string& dir, uint32_t attribute_mask) {
  std::vector<DirEntry> out;
  Wanted w;
  if (attribute_mask & kAttrDirectory) {
    w.subdirectories = true;
    w.hidden_subdirectories = (attribute_mask & kAttrHidden) != 0;
    w.subdirectory_status = true;
    read_entries(dir, w, nullptr, &out, nullptr, nullptr);
  } else {
    w.files = true;
    w.file_mask = attribute_mask;
    read_entries(dir, w, &out, nullptr, nullptr, nullptr);
  }
  return out;
}

void set_listed_kinds_unknown(bool unknown) { g_kinds_unknown = unknown; }

void read_directory(const std::string& dir, uint32_t file_mask, bool files, bool subdirectories,
                    DirectoryListing* listing, DirectoryChain* chain, NameFilter* filter,
                    bool file_status) {
  listing->files.clear();
  listing->subdirectories.clear();
  Wanted w;
  w.files = files;
  w.file_mask = file_mask;
  w.subdirectories = subdirectories;
  w.filter = filter;
  w.file_status = file_status;
  int error = read_entries(dir, w, &listing->files, nullptr, &listing->subdirectories, chain);
  listing->failed = error != 0;
  listing->missing = error == ENOENT || error == ENOTDIR;
}

bool find_first_entry(const std::string& path, uint32_t attribute_mask, DirEntry* entry) {
  PathParts parts = split_path(path);
  std::string name = parts.name + parts.ext;
  if (name.find_first_of("*?") != std::string::npos) {
    for (DirEntry& e : list_directory(parts.drive + parts.dir, attribute_mask & ~kAttrDirectory)) {
      if (wildcard_match(name, e.name)) {
        *entry = std::move(e);
        return true;
      }
    }
    return false;
  }
  DirEntry e;
  if (name.empty() || !lookup_entry(path, &e)) return false;
  if (e.attributes & kAttrDirectory) return false;
  if ((e.attributes & kAttrSystem) && !(attribute_mask & kAttrSystem)) return false;
  *entry = std::move(e);
  return true;
}

bool HeldDirectory::holds(const std::string& dir, const std::string& name, int* dir_fd) {
  if (!held_ || dir != dir_) {
    dir_ = dir;
    sys_dir_ = system_path(dir);
    held_ = true;
    fd_ = -1;
    if (!sys_dir_.empty()) {
      if (sys_dir_.back() != '/') return false;  // never: a listed directory ends in one
      // Relative to the directories held before: a file deep in a tree is
      // reached whatever the length of its path.
      fd_ = chain_.open(sys_dir_);
    }
  }
  if (!sys_dir_.empty() && fd_ < 0) return false;
  // The whole path is what the system would be asked for: the file is the
  // same only when that is the directory's system name and the name.
  if (!joins_unchanged(dir, name)) return false;
  *dir_fd = sys_dir_.empty() ? AT_FDCWD : fd_;
  return true;
}

void HeldDirectory::release() {
  chain_.release();
  fd_ = -1;
  held_ = false;
}

}  // namespace vornik
