// The option processor (see options.h): reads the options at the argument
// cursor with the option string in force, applies the compatibility rule and
// performs each option's action on the run settings and the run state. Every
// failure ends the run with its own exit status.
#include "run/options.h"

#include <cstdint>
#include <string>

#include "input/record_buffer.h"
#include "run/run_summary.h"
#include "patterns/pattern_input.h"
#include "platform/stream.h"
#include "run/help.h"
#include "run/messages.h"
#include "run/option_scanner.h"
#include "run/parallel_search.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "run/terminator_sets.h"

namespace vornik {

namespace {

// The option string in force; letters leave it as options are recognised.
std::string option_string = kFullOptionString;

bool ansi() { return run_settings.ansi_display != 0; }

void toggle(uint32_t& flag) { flag ^= 1; }

// The text of the value the scanner read for a value option.
const std::string& value() {
  static const std::string none;
  const std::string* v = option_value();
  return v ? *v : none;
}

uint32_t number_or_zero(const std::string& text, uint64_t limit) {
  uint64_t n = 0;
  leading_number(text, limit, &n);
  return static_cast<uint32_t>(n);
}

void set_match_limit(const std::string& text) {
  if (text.empty()) {
    run_settings.match_limit = 0;
    return;
  }
  uint64_t n = 0;
  if (!leading_number(text, UINT32_MAX, &n))
    message(kMsgNumericLimit, nullptr, true, 'm', false, kExitBadNumber);
  run_settings.match_limit = static_cast<uint32_t>(n);
}

void set_colours(const std::string& text) {
  int status = parse_colours(text, run_settings);
  if (status != 0) message(kMsgIllegalColour, nullptr, true, 0, ansi(), status);
}

// -U: the open modes, the output streams and the built-in terminator set
// follow the untranslated setting. A terminator set built from the pattern
// files is the user's and stays.
void switch_translation() {
  bool binary = run_settings.untranslated != 0;
  run_settings.read_mode = binary ? "rb" : "r";
  run_settings.dependent_mode = binary ? "wb" : "w";
  Stream* std_out = Stream::std_out();
  Stream* current = run_state.current_output ? run_state.current_output : std_out;
  current->set_binary(binary);
  if (current != std_out) std_out->set_binary(binary);
  PatternSet* lf = line_feed_terminators();
  PatternSet* crlf = crlf_terminators();
  PatternSet*& in_force = run_state.terminators;
  if (in_force == nullptr || in_force == lf || in_force == crlf) in_force = binary ? crlf : lf;
}

void pattern_file(const std::string& name) {
  Stream* compiled = is_internal_form_file(name);
  if (compiled) {
    if (run_settings.ascii_pattern_file_read) {
      compiled->close();
      message(kMsgCannotMix, nullptr, true, 0, ansi(), kExitCannotMix);
    }
    remove_conflicting(conflicts_of('f'), option_string);
    run_settings.compiled_file = compiled;
    run_settings.compiled_file_in_use = 1;
    pattern_input.source_names.assign(1, name);
    return;
  }
  run_settings.ascii_pattern_file_read = 1;
  read_pattern_source(&name, false, false);
}

// -?: one more letter names the topic; none shows the usage page.
[[noreturn]] void help(int argc, char** argv) {
  int topic = next_option(argc, argv, kHelpTopicLetters);
  if (topic == kLongHelp || topic == kLongVersion) topic = 0;
  if (topic != kOptionError) show_page_and_end(topic, ansi(), kExitHelp);
  end_run(kExitHelp);
}

void perform(int letter, int argc, char** argv) {
  // -f removes its letters only for a compiled expression file, which its
  // action finds out.
  if (letter != 'f') remove_conflicting(conflicts_of(letter), option_string);
  Settings& s = run_settings;
  switch (letter) {
    case 'B': toggle(s.record_operation); break;
    case 'C': s.pending_totals = 1; break;
    case 'D':
      toggle(s.ansi_display);
      set_colours(value());
      break;
    case 'E': s.fixed_record_length = number_or_zero(value(), UINT32_MAX); break;
    case 'F': toggle(s.force_file_names); break;
    case 'I': toggle(s.match_index); break;
    case 'J': s.threads = number_or_zero(value(), kMaxThreads); break;
    case 'K':
      s.force_keyword = 1;
      s.force_regex = 0;
      break;
    case 'M': toggle(s.match_string_only); break;
    case 'N': toggle(s.expression_numbers); break;
    case 'P':
      s.stdin_no_prompt = 1;
      read_pattern_source(nullptr, false, true);
      break;
    case 'Q': s.quiet = 1; break;
    case 'R':
      s.force_regex = 1;
      s.force_keyword = 0;
      break;
    case 'S': toggle(s.recurse); break;
    case 'T': toggle(s.tagged_strings); break;
    case 'U':
      toggle(s.untranslated);
      switch_translation();
      break;
    case 'W':
      s.write_compiled = 1;
      s.compiled_output_name = value();
      break;
    case 'Z': toggle(s.preview); break;
    case 'a': toggle(s.all_matches); break;
    case 'b': s.backward = 1; break;
    case 'c': s.count_only = 1; break;
    case 'f': pattern_file(value()); break;
    case 'h': toggle(s.no_file_names); break;
    case 'i': toggle(s.ignore_case); break;
    case 'j': s.name_width = static_cast<int32_t>(number_or_zero(value(), INT32_MAX)); break;
    case 'k': toggle(s.per_file_counts); break;
    case 'l': toggle(s.longest); break;
    case 'm': set_match_limit(value()); break;
    case 'n': toggle(s.record_numbers); break;
    case 'o': toggle(s.show_opened); break;
    case 'p':
      s.stdin_prompt = 1;
      read_pattern_source(nullptr, true, false);
      break;
    case 'q': s.query = 1; break;
    case 'r':
      toggle(s.all_matches);
      s.replace = 1;
      open_replacement_log();
      break;
    case 's': toggle(s.run_totals); break;
    case 'u': toggle(s.scan_upper_case); break;
    case 'v': s.inverted = 1; break;
    case 'z':
      toggle(s.all_matches);
      s.simulate = 1;
      open_replacement_log();
      break;
    case '?': help(argc, argv);
    default: break;
  }
}

}  // namespace

void process_options(int argc, char** argv) {
  for (;;) {
    int letter = next_option(argc, argv, option_string.c_str());
    if (letter == 0) return;
    if (letter == kOptionError) message(kMsgLine, "", false, 0, false, kExitIllegalOption);
    if (letter == kLongHelp) show_page_and_end(0, ansi(), kExitHelp);
    if (letter == kLongVersion) {
      // One product line in all: the one of the start, or this one when -Q
      // left that out.
      if (run_settings.quiet) message(kMsgLine, kProductLine);
      end_run(kExitSuccess);
    }
    perform(letter, argc, argv);
  }
}

bool skip_options(int argc, char** argv) {
  set_option_scanner_quiet(true);
  bool ok = true;
  for (;;) {
    int letter = next_option(argc, argv, option_string.c_str());
    if (letter == 0) break;
    if (letter == kOptionError || letter == '?' || letter == kLongHelp || letter == kLongVersion) {
      ok = false;
      break;
    }
  }
  set_option_scanner_quiet(false);
  return ok;
}

void use_per_file_options() {
  option_string = kPerFileOptionString;
  // What a replacement run excludes stays excluded between the scan files:
  // those outputs would otherwise reach the replacement log or the copy.
  if (run_settings.replace) remove_conflicting(conflicts_of('r'), option_string);
  if (run_settings.simulate) remove_conflicting(conflicts_of('z'), option_string);
}

void reset_options() {
  option_string = kFullOptionString;
  reset_option_scanner();
}

}  // namespace vornik
