// Pattern sources and the pattern-file operators, the expansion of the
// pattern list, the replacement tables and the compile callback (see
// pattern_input.h). The building of pattern sets with the compilers is in
// pattern_sets.cpp.
//
// Patterns go to the run's list in the order they are read. That is the
// order the run needs: each source's patterns come before those of a source
// it includes, which come before the ones read after the include.
#include "patterns/pattern_input.h"

#include <cstring>
#include <string_view>

#include "common/ascii_case.h"
#include "common/exit_status.h"
#include "common/run_host.h"
#include "common/search_types.h"
#include "common/work_text.h"
#include "patterns/expansion.h"
#include "patterns/unescaped.h"
#include "platform/stream.h"
#include "common/settings.h"

namespace vornik {

PatternInput pattern_input;

namespace {

constexpr size_t kMaxLine = kWorkTextSize - 1;
// Sources being read at once (a source that includes itself, or standard
// input naming "-" again and again, would otherwise nest without end); a
// deeper include is reported as a source that cannot be opened.
constexpr int kMaxSourceDepth = 32;
constexpr uint64_t kNumberCap = 0xFFFFFFFFu;
const char* const kDefaultMask = "{_filename_}.rpl";

int open_sources = 0;
RunHost* host = nullptr;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string lower_case(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}

// Reads a run of decimal digits at *p, saturating at the largest number.
uint32_t read_number(const std::string& s, size_t* p) {
  uint64_t v = 0;
  while (*p < s.size() && is_digit(s[*p])) {
    v = v * 10 + static_cast<uint64_t>(s[*p] - '0');
    if (v > kNumberCap) v = kNumberCap;
    ++*p;
  }
  return static_cast<uint32_t>(v);
}

// A line as the operators see it: the text ends at a zero byte (as in the
// zero-terminated line buffer), leading blanks and tabs, one line feed and
// trailing blanks and tabs are removed.
void trim_line(std::string& line) {
  size_t nul = line.find('\0');
  if (nul != std::string::npos) line.resize(nul);
  size_t s = 0;
  while (s < line.size() && is_blank(line[s])) ++s;
  line.erase(0, s);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  while (!line.empty() && is_blank(line.back())) line.pop_back();
}

bool is_operator_line(const std::string& line) {
  if (line.size() < 2 || line[0] != '#') return false;
  if (std::string_view("ineotrdf").find(ascii_lower(line[1])) == std::string_view::npos) return false;
  return line.size() == 2 || is_blank(line[2]);
}

bool ansi() { return host->settings().ansi_display != 0; }

void set_expression_numbers(const std::string& arg) {
  PatternInput& pi = pattern_input;
  if (arg.empty() || !is_digit(arg[0])) return;
  size_t p = 0;
  pi.next_expression_number = read_number(arg, &p);
  if (pi.next_expression_number == 0) host->message(kMsgZeroExpressionNumber, nullptr, true, '@', ansi(), 0);
  if (p < arg.size()) {
    while (p < arg.size() && is_blank(arg[p])) ++p;
    if (p < arg.size() && is_digit(arg[p])) pi.expression_increment = read_number(arg, &p);
    if (pi.expression_increment == 0) host->message(kMsgZeroIncrement, nullptr, true, '@', ansi(), 0);
  }
  if (pi.next_expression_number == 0 && pi.expression_increment == 0) {
    host->show_page_and_end('#', ansi(), 0);
    host->show_page_and_end(0, ansi(), kExitBadNumber);
    host->end_run(kExitBadNumber);
  }
}

void define_from_line(const std::string& arg) {
  if (arg.empty()) return;
  size_t p = 0;
  while (p < arg.size() && !is_blank(arg[p])) ++p;
  std::string name = arg.substr(0, p);
  while (p < arg.size() && is_blank(arg[p])) ++p;
  std::string definition = arg.substr(p);
  define_named_expression(name, &definition);
}

void apply_replacement(PatternRecord& record, const std::string& arg) {
  PatternInput& pi = pattern_input;
  ++pi.replacement_count;
  if (arg == "#dr") {
    record.record_action = 1;
  } else if (arg == "#nr") {
    record.record_action = 2;
  } else if (arg.size() > 1 && arg[0] == '#' &&
             arg.find_first_not_of("0123456789", 1) == std::string::npos) {
    size_t p = 1;
    uint32_t n = read_number(arg, &p);
    record.default_number = n <= pi.default_count ? n : pi.current_default;
  } else {
    record.replacement = arg;
    record.has_replacement = true;
  }
}

// The state of the source being read that its operators need.
struct SourceState {
  bool pattern_pending = false;
  size_t pending_index = 0;  // in pattern_input.pattern_list
};

void handle_operator(char op, const std::string& arg, SourceState& source) {
  PatternInput& pi = pattern_input;
  switch (op) {
    case 'i': {
      // Only the standard-input names are matched without regard to case;
      // any other name is opened as written, since file names tell cases apart.
      std::string name = arg;
      std::string low = lower_case(arg);
      if (low == "standard input" || low == "stdinp" || low == "keyboard" || low == "console") name = "-";
      read_pattern_source(&name, false, false);
      break;
    }
    case 'n':
      set_expression_numbers(arg);
      break;
    case 'e':
      define_from_line(arg);
      break;
    case 'o':
      pi.comment_list.push_back(arg);
      ++pi.comment_count;
      host->message(kMsgLine, arg.c_str(), false, 0, false, 0);
      break;
    case 'r':
      if (arg.empty() || !source.pattern_pending) break;
      source.pattern_pending = false;
      apply_replacement(pi.pattern_list[source.pending_index], arg);
      break;
    case 'd':
      if (arg.empty()) {
        pi.current_default = 0;
      } else {
        ++pi.default_count;
        pi.current_default = pi.default_count;
        pi.default_list.push_back(arg);
      }
      break;
    case 'f':
      host->set_replacement_mask(arg.empty() ? std::string(kDefaultMask) : arg);
      break;
    case 't': {
      PatternRecord record;
      record.text = arg;
      record.expression_number = pi.terminator_count + 1;
      pi.terminator_list.push_back(std::move(record));
      ++pi.terminator_count;
      break;
    }
    default:
      break;
  }
}

}  // namespace

void serve_run(RunHost* run) { host = run; }

RunHost& pattern_run() { return *host; }

void add_command_line_pattern(const std::string& text) {
  PatternInput& pi = pattern_input;
  PatternRecord record;
  record.text = text;
  record.expression_number = 1;
  record.default_number = pi.current_default;
  pi.pattern_list.clear();
  pi.pattern_list.push_back(std::move(record));
  pi.pattern_count = 1;
}

void read_pattern_source(const std::string* name, bool prompt, bool no_prompt) {
  PatternInput& pi = pattern_input;
  bool from_stdin = prompt || no_prompt || !name || *name == "-";
  Stream* in = nullptr;
  if (open_sources >= kMaxSourceDepth) {
    host->message(kMsgCantOpen, name ? name->c_str() : "-", false, 0, false, 0);
    host->record_open_failure();
    host->end_run(kExitPatternSource);
  }
  if (from_stdin) {
    in = Stream::std_in();
  } else {
    in = host->open_and_report(*name, "r");
    if (!in) host->end_run(kExitPatternSource);
  }
  host->protect_file(in);
  pi.source_names.push_back(from_stdin ? std::string("StdInp") : *name);
  if (prompt) host->message(kMsgPrompt, nullptr, false, 0, false, 0);

  // A run that ends inside the source (a harness's end-of-run hook unwinds
  // instead of exiting) leaves the nesting count and the file as they were
  // before it, so that a later run in the same process starts clean.
  struct OpenSource {
    Stream* in;
    bool close;
    OpenSource(Stream* s, bool c) : in(s), close(c) { ++open_sources; }
    ~OpenSource() {
      --open_sources;
      if (close && in) in->close();
    }
  } open_source(in, !from_stdin);
  SourceState source;
  std::string line;
  bool continued = false;  // this piece continues a line that was cut
  while (in->read_line(line, kMaxLine)) {
    bool cut = line.size() == kMaxLine && line.back() != '\n';
    bool continuation = continued;
    continued = cut;
    trim_line(line);
    if (line.empty()) {
      // The rest of a cut line (its line feed, or blanks) is no blank line:
      // it must not end the patterns from standard input.
      if (from_stdin && !continuation) break;
      continue;
    }
    if (line[0] == '#') {
      if (!is_operator_line(line)) continue;  // a comment
      size_t a = 2;
      while (a < line.size() && is_blank(line[a])) ++a;
      handle_operator(ascii_lower(line[1]), line.substr(a), source);
      continue;
    }
    ++pi.pattern_count;
    PatternRecord record;
    record.text = line;
    record.expression_number = pi.next_expression_number;
    record.default_number = pi.current_default;
    pi.next_expression_number += pi.expression_increment;
    pi.pattern_list.push_back(std::move(record));
    source.pattern_pending = true;
    source.pending_index = pi.pattern_list.size() - 1;
  }
  // A source that could not be read to its end (reported as it failed)
  // would leave part of its patterns: the run stops as for one that cannot
  // be opened.
  if (in->read_failed()) host->end_run(kExitPatternSource);
}

Stream* is_internal_form_file(const std::string& name) {
  Stream* s = Stream::open(name, "rb");
  if (!s) return nullptr;
  host->protect_file(s);
  if (s->get() == 0) return s;
  if (s->read_failed()) host->end_run(kExitPatternSource);
  s->close();
  return nullptr;
}

bool has_regex_operator(const std::string& text) {
  static constexpr std::string_view kOperators = "$^.*+?|@[";
  for (size_t i = 0; i < text.size(); ++i)
    if (kOperators.find(text[i]) != std::string_view::npos && unescaped_at(text, i)) return true;
  return false;
}

bool expand_pattern_list(std::vector<PatternRecord>& list) {
  bool operator_found = false;
  for (PatternRecord& record : list) {
    std::string text = record.text;
    if (text.size() > kMaxLine) text.resize(kMaxLine);
    if (record.text.size() >= 3) expand_pattern_text(text);
    if (host->settings().query && !text.empty())
      Stream::std_out()->printf("%5u: %s\n", record.expression_number, text.c_str());
    if (!operator_found && !(text.size() == 1 || (text.size() == 2 && text[0] == '\\')))
      operator_found = has_regex_operator(text);
    record.text.assign(1, '\x01');
    record.text += text;
    if (record.has_replacement && record.replacement.size() >= 3) expand_pattern_text(record.replacement);
  }
  return operator_found;
}

void build_replacement_tables() {
  PatternInput& pi = pattern_input;
  if (pi.replacement_count > 0 || pi.default_count > 0) {
    pi.replacement_table.clear();
    pi.replacement_table.reserve(pi.pattern_list.size());
    for (PatternRecord& record : pi.pattern_list) {
      ReplacementEntry entry;
      entry.replacement = std::move(record.replacement);
      entry.has_replacement = record.has_replacement;
      entry.expression_number = record.expression_number;
      entry.default_number = record.default_number;
      entry.record_action = record.record_action;
      pi.replacement_table.push_back(std::move(entry));
    }
    pi.has_replacement_table = true;
  }
  pi.default_strings.clear();
  for (std::string& s : pi.default_list) {
    if (s.size() >= 3) expand_pattern_text(s);
    pi.default_strings.push_back(std::move(s));
  }
  pi.default_list.clear();
  pi.default_list.shrink_to_fit();
}

void expand_replacement_mask() {
  std::string mask = host->replacement_mask();
  expand_names(mask);
  host->set_replacement_mask(mask);
}

uint8_t decide_kind(bool operator_found, bool force_regex, bool force_keyword) {
  if (force_regex || force_keyword) return force_regex ? kKindRegex : kKindKeyword;
  return operator_found ? kKindRegex : kKindKeyword;
}

const uint8_t* PatternListSource::next_pattern_text(uint8_t* buf, size_t size,
                                                    uint32_t* expression_number) {
  if (next_ >= list_.size() || size == 0) {
    list_.clear();
    list_.shrink_to_fit();
    return nullptr;
  }
  PatternRecord& record = list_[next_++];
  size_t n = record.text.size() < size - 1 ? record.text.size() : size - 1;
  std::memcpy(buf, record.text.data(), n);
  buf[n] = 0;
  *expression_number = record.expression_number;
  // The compiler has its copy: the record is not needed any more.
  std::string().swap(record.text);
  std::string().swap(record.replacement);
  if (next_ == list_.size()) {
    list_.clear();
    list_.shrink_to_fit();
    next_ = 0;
  }
  return buf;
}

}  // namespace vornik
