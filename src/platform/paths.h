// Path names as the user writes them, mapped onto this host.
//
// Both "/" and "\" separate directories; a leading letter and ":" is the
// drive. Names are kept as written everywhere in the program; only when the
// system is asked is each "\" turned into "/" and the drive left out.
#pragma once

#include <string>

namespace vornik {

// The name to hand to the system: "\" becomes "/", a drive prefix is dropped
// ("c:\src\a.c" asks for "/src/a.c", "c:a.c" for "a.c").
std::string system_path(const std::string& name);

// The standard split of a path into drive ("c:" or empty), directory (with
// its trailing separator, or empty), file name and extension (from the last
// "." of the name part, including the "."; empty when there is none).
struct PathParts {
  std::string drive;
  std::string dir;
  std::string name;
  std::string ext;
};
PathParts split_path(const std::string& path);

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace vornik
