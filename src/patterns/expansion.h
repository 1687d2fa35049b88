// Named expressions ("{name}") and the repeat operator ("{low,high}"),
// expanded in place in a work text of 4,096 bytes.
#pragma once

#include <string>

namespace vornik {

constexpr size_t kWorkTextSize = 4096;

void define_named_expression(const std::string& name, const std::string* definition);
// The file-mask chain (_file_drive_, _file_ext_, _file_path_, _filename_)
// replaces the normal lookup while `on`.
void use_file_mask_names(bool on);
// Expands names (outermost first, undefined names left as written); the text
// never grows past kWorkTextSize - 1 bytes.
void expand_names(std::string& text);
void expand_repeats(std::string& text);

}  // namespace vornik
