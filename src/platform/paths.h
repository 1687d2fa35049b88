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

// True when the system's name of `dir` + `name` is the system's name of
// `dir` followed by `name` itself: the name holds no "\" and forms no drive
// with the directory (as "c" + ":a.c" or "" + "c:a.c" would). Then the file
// is the same when `name` is looked up in the directory `dir` names.
bool joins_unchanged(const std::string& dir, const std::string& name);

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

// True when an argument that begins with "/" is a path rather than options:
// it holds a further "/" ("/usr/include/*.h") or names an existing entry
// ("/tmp"). "//" and "/-" (which end the options) and a lone "/" are no
// such path.
bool is_absolute_path_word(const char* arg);

}  // namespace vornik
