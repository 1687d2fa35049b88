// Named expressions ("{name}") and the repeat operator ("{low,high}"),
// expanded in place in a work text of 4,096 bytes.
//
// The named-expression table is one chain: the fixed predefined entries
// (_a .. _z) first, then the user entries of `#e` in order of first
// definition. A separate chain of the four file-name entries replaces it
// while the replacement-file mask is expanded for a scan file. Expansion
// never lets a text grow past kWorkTextSize - 1 bytes: a construct whose
// replacement would not fit stays as written, and so does everything after
// it. A text longer than that is cut to it first (it is placed in the work
// text).
#pragma once

#include <string>

#include "common/work_text.h"

namespace vornik {

void define_named_expression(const std::string& name, const std::string* definition);

// The values of the file-mask names of one scan file.
struct FileNameValues {
  std::string filename;   // _filename_: the name without its extension
  std::string file_ext;   // _file_ext_
  std::string file_path;  // _file_path_: backslashes held as 0xFF
  std::string file_drive = "c:";  // _file_drive_
};
// The file-mask chain (_file_drive_, _file_ext_, _file_path_, _filename_),
// with the given values, replaces the normal lookup while `values` is set;
// nullptr puts the normal lookup back.
void use_file_mask_names(const FileNameValues* values);
// Expands names (outermost first, undefined names left as written); the text
// never grows past kWorkTextSize - 1 bytes.
void expand_names(std::string& text);
void expand_repeats(std::string& text);

// The definition of `name`, or nullptr. With `user_only` only the user
// entries are searched (what a definition does); otherwise the lookup starts
// at the chain in force (predefined then user entries, or the file-mask
// chain).
const std::string* lookup_named_expression(const std::string& name, bool user_only = false);

// Forgets every user entry (the state of a fresh run).
void clear_user_named_expressions();

// Repeats, then names, as pattern texts, replacement strings and default
// strings are expanded. Returns false when the expansion stopped early
// because a replacement would not fit (or the text kept rewriting itself
// without end); the text is then left as far as it got.
bool expand_pattern_text(std::string& text);

}  // namespace vornik
