// Pattern sources and the run-wide pattern-input state: the pattern list
// with expression numbers and replacement settings, comments, terminators,
// defaults, the replacement table, and the building of pattern sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/pattern_source.h"

namespace vornik {

struct PatternSet;
class RunHost;

// The run that pattern input serves: its messages, pages, end, files and
// settings. Set by the run before the first pattern is read.
void serve_run(RunHost* host);
RunHost& pattern_run();

struct PatternRecord {
  std::string text;
  std::string replacement;
  bool has_replacement = false;
  uint32_t expression_number = 0;
  uint32_t default_number = 0;
  uint32_t record_action = 0;  // 0 replace, 1 delete record, 2 null record
};

struct ReplacementEntry {
  std::string replacement;
  bool has_replacement = false;
  uint32_t expression_number = 0;
  uint32_t default_number = 0;
  uint32_t record_action = 0;
};

struct PatternInput {
  std::vector<PatternRecord> pattern_list;
  uint32_t pattern_count = 0;
  uint32_t next_expression_number = 1;
  uint32_t expression_increment = 1;
  std::vector<std::string> default_list;
  uint32_t default_count = 0;
  uint32_t current_default = 0;
  uint32_t replacement_count = 0;
  std::vector<std::string> comment_list;
  uint32_t comment_count = 0;
  std::vector<PatternRecord> terminator_list;
  uint32_t terminator_count = 0;
  std::vector<std::string> source_names;
  // Built by build_search_set (or read from a compiled file).
  std::vector<ReplacementEntry> replacement_table;
  bool has_replacement_table = false;
  std::vector<std::string> default_strings;
};

extern PatternInput pattern_input;

void add_command_line_pattern(const std::string& text);
// Reads one ASCII source to its end (name "-" or a flag = standard input).
void read_pattern_source(const std::string* name, bool prompt, bool no_prompt);
// Opens the file for binary reading; returns it (positioned after the first
// byte) when that byte is 0, else closes it and returns nullptr.
class Stream;
Stream* is_internal_form_file(const std::string& name);
PatternSet* build_search_set(bool force_regex, bool force_keyword);
PatternSet* build_terminator_set();

// The one report of a pattern set that cannot be compiled, for every set
// the run builds: an unclosed group or malformed expression ("... Sequence
// Number: ..." on standard error, then "Use '-q' Option ..." and status
// 1000), or an automaton beyond its budget ("No More Memory For Allocation",
// status 500). Ends the run; returns only for kCompileOk.
struct CompileError;
void report_compile_error(const CompileError& error);
// True when some character of "$^.*+?|@[" is an unescaped operator.
bool has_regex_operator(const std::string& text);

// The steps of building a pattern set that come before the compilers, so
// that each can be used (and tested) on its own.
//
// Expands every record of `list` (texts of 3 or more characters: repeats,
// then names; likewise replacement strings), lists each non-empty expanded
// text as "%5u: %s\n" on standard output under -q, and stores each text back
// as the marker byte 1 followed by the expanded text. Returns whether some
// text holds a regular-expression operator (single characters and
// two-character escapes are not tested).
bool expand_pattern_list(std::vector<PatternRecord>& list);
// Builds `replacement_table` from the pattern list (when a #r line was
// applied or a #d string exists) and `default_strings` from `default_list`
// (expanded as pattern texts), releasing `default_list`.
void build_replacement_tables();
// Expands the named expressions of the run's replacement-file mask;
// the file-name names are left for each scan file.
void expand_replacement_mask();
// The kind of pattern set (kKindRegex or kKindKeyword): forced by -R or -K
// (-R wins when both are in force), else by whether an operator was found.
uint8_t decide_kind(bool operator_found, bool force_regex, bool force_keyword);

// The compile callback over a list of expanded pattern records: hands out
// each text once (cut to fit the buffer) and releases it; the list is empty
// once the last text has been handed over.
class PatternListSource : public PatternTextSource {
 public:
  explicit PatternListSource(std::vector<PatternRecord>& list) : list_(list) {}
  const uint8_t* next_pattern_text(uint8_t* buf, size_t size, uint32_t* expression_number) override;

 private:
  std::vector<PatternRecord>& list_;
  size_t next_ = 0;
};

}  // namespace vornik
