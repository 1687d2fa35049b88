// File identities (see file_identity.h).
#include "platform/file_identity.h"

#include <sys/stat.h>

#include "platform/paths.h"
#include "platform/stream.h"

namespace vornik {

namespace {
FileKey key_of(const struct stat& st) {
  FileKey key;
  key.device = static_cast<uint64_t>(st.st_dev);
  key.inode = static_cast<uint64_t>(st.st_ino);
  return key;
}

// Writes the key only after the kind check passes, so a directory, pipe or device leaves the
// caller's key as it was.
bool regular_key_of(const struct stat& st, FileKey* key) {
  if (!S_ISREG(st.st_mode)) return false;
  *key = key_of(st);
  return true;
}
}  // namespace

bool file_key_of(int fd, FileKey* key) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  *key = key_of(st);
  return true;
}

bool regular_file_key(const std::string& name, FileKey* key) {
  struct stat st;
  // A link and its target give equal keys here, because stat reports the target where lstat would
  // report the link itself.
  return ::stat(system_path(name).c_str(), &st) == 0 && regular_key_of(st, key);
}

bool regular_file_key_of(int fd, FileKey* key) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 && regular_key_of(st, key);
}

bool regular_file_key_of(int fd, FileKey* key, uint32_t* size) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !regular_key_of(st, key)) return false;
  // Compared in 64 bits before narrowing: 5,000,000,000 bytes gives 4,294,967,295, where a bare
  // cast would wrap to 705,032,704.
  const uint64_t n = static_cast<uint64_t>(st.st_size);
  *size = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
  return true;
}

bool is_open_on(const Stream* stream, const FileKey& key) {
  FileKey open;
  // The order matters: identity must fill both fields before the comparison, and its failure gives
  // false without comparing the zero defaults.
  return stream && stream->identity(&open.device, &open.inode) && open == key;
}

}  // namespace vornik
