// File identities (see file_identity.h).
#include "platform/file_identity.h"

#include <sys/stat.h>

#include "platform/paths.h"

namespace vornik {

namespace {
bool key_of(const struct stat& st, FileKey* key) {
  if (!S_ISREG(st.st_mode)) return false;
  key->device = static_cast<uint64_t>(st.st_dev);
  key->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}
}  // namespace

bool regular_file_key(const std::string& name, FileKey* key) {
  struct stat st;
  return ::stat(system_path(name).c_str(), &st) == 0 && key_of(st, key);
}

bool regular_file_key_of(int fd, FileKey* key) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 && key_of(st, key);
}

}  // namespace vornik
