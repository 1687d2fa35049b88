// The settings in force: one record of the option settings, filled by the
// option processor. The options between scan files change them, so a file's
// search is handed the value in force for that file.
#pragma once

#include <cstdint>
#include <string>

namespace vornik {

class Stream;

struct Settings {
  uint32_t record_operation = 0;   // -B
  uint32_t pending_totals = 0;     // -C
  uint32_t ansi_display = 0;       // -D
  uint32_t fixed_record_length = 0;  // -E
  uint32_t force_file_names = 0;   // -F
  uint32_t match_index = 0;        // -I
  uint32_t force_keyword = 0;      // -K
  uint32_t match_string_only = 0;  // -M
  uint32_t expression_numbers = 0;  // -N
  uint32_t stdin_no_prompt = 0;    // -P
  uint32_t quiet = 0;              // -Q: no product or search-kind lines
  uint32_t threads = 0;            // -J: search threads (0: one per core)
  uint32_t force_regex = 0;        // -R
  uint32_t recurse = 0;            // -S
  uint32_t tagged_strings = 0;     // -T
  uint32_t untranslated = 0;       // -U
  uint32_t write_compiled = 0;     // -W
  std::string compiled_output_name;
  uint32_t preview = 0;            // -Z
  uint32_t all_matches = 0;        // -a
  uint32_t backward = 0;           // -b
  uint32_t count_only = 0;         // -c
  uint32_t ascii_pattern_file_read = 0;  // -f
  Stream* compiled_file = nullptr;
  uint32_t compiled_file_in_use = 0;
  uint32_t no_file_names = 0;      // -h
  uint32_t ignore_case = 0;        // -i
  int32_t name_width = 0;          // -j
  uint32_t per_file_counts = 0;    // -k
  uint32_t longest = 1;            // -l (on at start)
  uint32_t match_limit = 0;        // -m
  uint32_t record_numbers = 0;     // -n
  uint32_t show_opened = 0;        // -o
  uint32_t stdin_prompt = 0;       // -p
  uint32_t query = 0;              // -q
  uint32_t replace = 0;            // -r
  uint32_t run_totals = 0;         // -s
  uint32_t scan_upper_case = 0;    // -u
  uint32_t inverted = 0;           // -v
  uint32_t simulate = 0;           // -z

  // The -D colour sequences: ESC [ a ; 3 f ; 4 b m (digits at 2, 5, 8).
  char match_sequence[11] = "\033[1;32;44m";
  // Normal text and the end of the run use the terminal's own colours, so
  // a run never leaves the terminal recoloured.
  char normal_sequence[11] = "\033[0;39;49m";
  char end_sequence[11] = "\033[0;39;49m";

  // Open modes: scan files "r"/"rb", dependent files "w"/"wb".
  const char* read_mode = "r";
  const char* dependent_mode = "w";
};

}  // namespace vornik
