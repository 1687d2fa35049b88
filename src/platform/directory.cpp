// Directory lookups and listings (see directory.h).
#include "platform/directory.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <ctime>

#include "platform/paths.h"

namespace vornik {

void pack_time(int64_t epoch_seconds, uint16_t* date, uint16_t* time) {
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

std::vector<DirEntry> list_directory(const std::string& dir, uint32_t attribute_mask) {
  std::vector<DirEntry> out;
  std::string sys = system_path(dir);
  if (sys.empty()) sys = ".";
  DIR* d = opendir(sys.c_str());
  if (!d) return out;
  // The kind the listing reports spares a status call for every entry that
  // cannot qualify (files when directories are listed, directories and
  // hidden names when files are).
  struct Name {
    std::string name;
    unsigned char type;
    bool operator<(const Name& o) const { return name < o.name; }
  };
  std::vector<Name> names;
  while (struct dirent* de = readdir(d)) {
    std::string n = de->d_name;
    if (n == "." || n == "..") continue;
    names.push_back({std::move(n), de->d_type});
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  bool want_dirs = (attribute_mask & kAttrDirectory) != 0;
  bool want_hidden = (attribute_mask & kAttrHidden) != 0;
  std::string prefix = sys;
  if (prefix.back() != '/') prefix += '/';
  for (const Name& entry : names) {
    const std::string& n = entry.name;
    if (!want_hidden && n[0] == '.') continue;
    if (entry.type != DT_UNKNOWN) {
      if (want_dirs && entry.type != DT_DIR) continue;
      if (!want_dirs && entry.type == DT_DIR) continue;
    }
    std::string full = prefix + n;
    struct stat st;
    if (want_dirs) {
      // Sub-directories are listed by their own attribute: a symbolic link
      // to a directory is not descended into (no loops).
      if (lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    } else {
      if (stat(full.c_str(), &st) != 0) continue;
    }
    DirEntry e;
    fill_entry(n, st, &e);
    if ((e.attributes & kAttrHidden) && !(attribute_mask & kAttrHidden)) continue;
    if ((e.attributes & kAttrSystem) && !(attribute_mask & kAttrSystem)) continue;
    if (!want_dirs && (e.attributes & kAttrDirectory)) continue;
    out.push_back(std::move(e));
  }
  return out;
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

bool file_key_of(int fd, FileKey* key) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  key->device = static_cast<uint64_t>(st.st_dev);
  key->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace vornik
