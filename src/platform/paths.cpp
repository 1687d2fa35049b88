// Path mapping and the standard path split (see paths.h).
#include "platform/paths.h"

#include <cstring>

#include "common/ascii_case.h"
#include "platform/directory.h"

namespace vornik {

namespace {
bool has_drive(const std::string& s) {
  return s.size() >= 2 && s[1] == ':' && is_ascii_letter(static_cast<unsigned char>(s[0]));
}
}  // namespace

std::string system_path(const std::string& name) {
  std::string out = has_drive(name) ? name.substr(2) : name;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool joins_unchanged(const std::string& dir, const std::string& name) {
  // system_path would rewrite such a "\" to "/", so the system would see a name that differs from
  // `name` itself.
  if (name.find('\\') != std::string::npos) return false;
  // From two bytes on, the directory alone decides whether there is a drive.
  if (dir.size() >= 2) return true;
  // With nothing in front, a drive in `name` would be dropped: "c:a.c" becomes "a.c".
  if (dir.empty()) return !has_drive(name);
  return !(name.size() >= 1 && name[0] == ':' && is_ascii_letter(static_cast<unsigned char>(dir[0])));
}

PathParts split_path(const std::string& path) {
  PathParts p;
  size_t pos = 0;
  if (has_drive(path)) {
    p.drive = path.substr(0, 2);
    pos = 2;
  }
  // npos means no separator, which keeps it distinct from a separator at index 0: "/a.c" gives the
  // directory "/" and the name "a.c".
  size_t last_sep = std::string::npos;
  for (size_t i = pos; i < path.size(); ++i)
    if (is_separator(path[i])) last_sep = i;
  size_t name_start = pos;
  if (last_sep != std::string::npos) {
    p.dir = path.substr(pos, last_sep + 1 - pos);
    name_start = last_sep + 1;
  }
  std::string name_part = path.substr(name_start);
  // Searching the name part alone keeps dots in directories out of the extension. "a.tar.gz"
  // splits into "a.tar" and ".gz", and ".profile" into an empty name and ".profile".
  size_t dot = name_part.rfind('.');
  if (dot == std::string::npos) {
    p.name = name_part;
  } else {
    p.name = name_part.substr(0, dot);
    p.ext = name_part.substr(dot);
  }
  return p;
}

bool is_absolute_path_word(const char* arg) {
  if (arg[0] != '/' || arg[1] == '\0') return false;
  if ((arg[1] == '-' || arg[1] == '/') && arg[2] == '\0') return false;
  // The search starts past the leading "/", and the file system is asked only when no second "/"
  // settles it.
  return std::strchr(arg + 1, '/') != nullptr || entry_exists(arg);
}

}  // namespace vornik
