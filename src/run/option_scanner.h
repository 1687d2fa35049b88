// The option scanner and the pieces of the option language that depend on
// nothing but their arguments: reading one option letter (and its value) from
// the argument vector, the compatibility rule, the option strings, the
// conflict lists, the number values and the -D colour value.
//
// The scanner keeps its state between calls (the argument cursor of
// options.h, the position inside a grouped option argument, the end-of-options
// flag), because options of one argument are read one call at a time. None of
// these functions ends the run: errors are reported to the caller, which
// decides the exit status.
#pragma once

#include <cstdint>
#include <string>

namespace vornik {

struct Settings;

// The two option strings: a letter followed by ":" takes a value.
extern const char* const kFullOptionString;
extern const char* const kPerFileOptionString;
// The letters that name help topics, read as an option string after -?.
extern const char* const kHelpTopicLetters;

// The scanner's answer when it found an illegal letter or a missing value.
constexpr int kOptionError = 1;
// The answers for the words "--help" and "--version" (no letter is this
// large).
constexpr int kLongHelp = 0x100;
constexpr int kLongVersion = 0x101;

// Returns the next option letter, 0 when the argument at the cursor is no
// option argument (or the arguments are used up, or "--" was seen), or
// kOptionError after writing the scanner's line to standard error. For a
// value option, option_value() holds the value afterwards.
int next_option(int argc, char** argv, const char* option_string);
// The value of the last option letter; null when it took none.
const std::string* option_value();
// True once "--" (or "//", "-/", "/-") ended the options for the run.
bool options_ended();
// True when `letter` is among the options at the cursor, read with the full
// option string up to the first argument that is no option (the
// expression), a help request or an error. Reads ahead only: the scanner's
// state is as before and nothing is reported.
bool given_before_expression(int argc, char** argv, int letter);
// Puts the scanner back to its state at program start (cursor 1).
void reset_option_scanner();

// Where the scanner stands, so that the arguments can be read ahead (to
// find the files a run will read) and the scanner put back afterwards.
struct OptionScannerState {
  int cursor = 1;
  const char* scan_ptr = nullptr;
  bool end_of_options = false;
};
OptionScannerState save_option_scanner();
void restore_option_scanner(const OptionScannerState& state);
// While set, the scanner writes no line for an illegal option.
void set_option_scanner_quiet(bool quiet);

// The compatibility rule: removes each of `letters` (with the ":" that
// follows it) from `option_string`.
void remove_conflicting(const char* letters, std::string& option_string);
// The letters an option removes when it is recognised ("" for none).
const char* conflicts_of(int letter);

// The decimal number at the start of `text` after blanks; false (and 0) when
// the text does not begin with a digit there. Saturates at `limit`.
bool leading_number(const std::string& text, uint64_t limit, uint64_t* value);

// Parses a -D colour value into the three colour sequences of `settings`.
// Returns 0, or the exit status of the failure: kExitUnknownColourTarget for
// an item that names no sequence, kExitUnknownColourLetter for an item with a
// letter that is no colour or attribute.
int parse_colours(const std::string& text, Settings& settings);

}  // namespace vornik
