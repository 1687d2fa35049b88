// The run-wide records.
#include "run/run_state.h"

#include "platform/file_identity.h"
#include "platform/stream.h"
#include "run/settings.h"

namespace vornik {

Settings run_settings;
RunState run_state;

void protect_file(const Stream* stream) {
  FileKey key;
  if (stream && regular_file_key_of(stream->fd(), &key))
    run_state.protected_files.insert({key.device, key.inode});
}

bool is_protected_file(const std::string& name) {
  FileKey key;
  return regular_file_key(name, &key) && run_state.protected_files.count({key.device, key.inode}) != 0;
}

}  // namespace vornik
