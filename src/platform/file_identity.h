// The identity of a file, so that a file reached under two names (a link,
// "./a.txt" and "a.txt") or open on two streams is recognised as one.
#pragma once

#include <cstdint>
#include <string>

namespace vornik {

class Stream;

// The device and inode of a file.
struct FileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileKey&) const = default;
};

// The identity of the file open on `fd`, whatever its kind; false when it
// cannot be had.
bool file_key_of(int fd, FileKey* key);
// The identity of the regular file `name` (as the user wrote it; symbolic
// links followed); false when it names nothing or no regular file.
bool regular_file_key(const std::string& name, FileKey* key);
// The same for an open descriptor.
bool regular_file_key_of(int fd, FileKey* key);
// The same, with the file's size (saturated at 4,294,967,295, as a
// listing gives it), from the one status call.
bool regular_file_key_of(int fd, FileKey* key, uint32_t* size);

// True when `stream` is open on the file `key` (nullptr is open on none).
bool is_open_on(const Stream* stream, const FileKey& key);

}  // namespace vornik
