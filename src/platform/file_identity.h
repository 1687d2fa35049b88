// The identity of a regular file by its name, so that a file reached under
// two names (a link, "./a.txt" and "a.txt") is recognised as one.
#pragma once

#include <string>

#include "platform/directory.h"

namespace vornik {

// The identity of the regular file `name` (as the user wrote it; symbolic
// links followed); false when it names nothing or no regular file.
bool regular_file_key(const std::string& name, FileKey* key);
// The same for an open descriptor.
bool regular_file_key_of(int fd, FileKey* key);

}  // namespace vornik
