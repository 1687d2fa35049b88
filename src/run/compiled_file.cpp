// Writing and reading compiled expression files against the run-wide records
// (see compiled_file.h): the writer gathers the pattern count, comments,
// terminators, mask, defaults and replacement table from them; the reader
// installs them again and ends the run on a damaged file. The byte layout
// itself is compiled/compiled_format, which knows nothing of the run.
#include "run/compiled_file.h"

#include <string>
#include <vector>

#include "common/search_types.h"
#include "compiled/compiled_format.h"
#include "patterns/pattern_input.h"
#include "platform/stream.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "run/settings.h"

namespace vornik {

namespace {

const char kDefaultMask[] = "{_filename_}.rpl";

void print_comment(const std::string& text) { message(kMsgLine, text.c_str()); }

// The whole rest of the stream: the file itself bounds what reading it may
// allocate.
std::vector<uint8_t> read_rest(Stream* in) {
  std::vector<uint8_t> data;
  uint8_t chunk[16384];
  for (;;) {
    size_t n = in->read(chunk, sizeof chunk);
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  // Part of a file is no damaged file: a read error (reported as it
  // happened) stops the run like a pattern file that cannot be opened.
  if (in->read_failed()) end_run(kExitPatternSource);
  return data;
}

}  // namespace

bool write_compiled_file(PatternSet* search_set, PatternSet* terminator_set, Stream* out) {
  if (!out) return false;
  if (!search_set) {
    out->close();
    return false;
  }
  CompiledContents c;
  c.pattern_count = pattern_input.pattern_count;
  c.comments = pattern_input.comment_list;
  c.terminator_count = terminator_set ? pattern_input.terminator_count : 0;
  c.terminators = terminator_set;
  c.search_set = search_set;
  c.engine_type = search_set->engine_type;
  c.mask = run_state.replacement_mask;
  c.default_strings = pattern_input.default_strings;
  if (pattern_input.has_replacement_table) c.replacement_table = pattern_input.replacement_table;
  std::vector<uint8_t> bytes = encode_compiled_file(c);
  out->write(bytes.data(), bytes.size());
  return out->commit();
}

PatternSet* read_compiled_file(Stream* in) {
  std::vector<uint8_t> data;
  if (in) {
    data = read_rest(in);
    in->close();
  }
  CompiledContents c;
  int status = decode_compiled_file(data.data(), data.size(), &c, print_comment);
  if (status != kCompiledOk) message(kMsgCorruptedCompiledFile, nullptr, false, 0, false, status);

  pattern_input.pattern_count = c.pattern_count;
  pattern_input.comment_count = static_cast<uint32_t>(c.comments.size());
  pattern_input.comment_list = std::move(c.comments);
  pattern_input.terminator_count = c.terminator_count;
  // Without terminators the run keeps the record terminators it has.
  if (c.terminators) run_state.terminators = c.terminators;
  run_state.replacement_mask = c.mask.empty() ? std::string(kDefaultMask) : std::move(c.mask);
  pattern_input.default_count = static_cast<uint32_t>(c.default_strings.size());
  pattern_input.default_strings = std::move(c.default_strings);
  pattern_input.has_replacement_table = !c.replacement_table.empty();
  pattern_input.replacement_table = std::move(c.replacement_table);
  const bool regex = c.search_set->kind == kKindRegex;
  run_settings.force_regex = regex ? 1 : 0;
  run_settings.force_keyword = regex ? 0 : 1;
  return c.search_set;
}

}  // namespace vornik
