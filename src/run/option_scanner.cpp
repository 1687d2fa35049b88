// The option scanner, the compatibility rule and the option values (see
// option_scanner.h). Nothing here ends the run or touches other subsystems,
// so the option language can be exercised on its own.
#include "run/option_scanner.h"

#include <cctype>
#include <cstring>

#include "common/ascii_case.h"
#include "common/exit_status.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "run/options.h"
#include "run/settings.h"

namespace vornik {

// Reads the command line one option letter per call and parses the values some options carry.
// next_option works through a group such as "-in" across calls, keeping its place in arg_cursor,
// scan_ptr and end_of_options, and leaves a value in value_text for option_value until the next
// call clears it. The caller supplies the option string. Passing it through remove_conflicting
// with a list from conflicts_of makes later calls refuse the letters taken out.
const char* const kFullOptionString = "BCD:E:FIJ:KMNPQRSTUW:Zabcf:hij:klm:nopqrsuvz?";
// "i" is a per-file toggle like the other case and output switches, so it
// may be given between scan files as well.
const char* const kPerFileOptionString = "CD:E:FIMNUabhij:klm:nou";
const char* const kHelpTopicLetters = "BCDEFIJKMNPQRSTUWZabcfhijklmnopqrsuvz?~=+#$@";

int arg_cursor = 1;

namespace {

// Rest of the grouped option argument being read; null between arguments.
const char* scan_ptr = nullptr;
bool end_of_options = false;
std::string value_text;
bool has_value = false;

bool is_prefix(char c) { return c == '-' || c == '/'; }

// Silences the message only; next_option still returns kOptionError.
bool quiet = false;

void report(char** argv, const char* what, char letter) {
  if (quiet) return;
  Stream* err = Stream::std_err();
  if (argv && argv[0]) err->puts(argv[0]);
  err->puts(what);
  err->put(letter);
  err->put('\n');
}

}  // namespace

int next_option(int argc, char** argv, const char* option_string) {
  has_value = false;
  value_text.clear();
  if (end_of_options) return 0;

  char letter;
  // The cursor already points past a group while its letters are handed out: "-in" gives i here on
  // the first call's heels as n, with arg_cursor unchanged.
  if (scan_ptr && *scan_ptr) {
    letter = *scan_ptr++;
  } else {
    scan_ptr = nullptr;
    while (arg_cursor < argc && argv[arg_cursor][0] == '\0') ++arg_cursor;
    if (arg_cursor >= argc) return 0;
    const char* arg = argv[arg_cursor];
    // The cursor stays on a word that is no option, so the caller finds it there as its next
    // argument.
    if (!is_prefix(arg[0])) return 0;
    if (arg[1] == '\0') return 0;  // "-" names standard input
    if (is_prefix(arg[1]) && arg[2] == '\0') {
      end_of_options = true;
      ++arg_cursor;
      return 0;
    }
    // On this host "/" also starts absolute paths: such a word is the
    // caller's next argument, as any other name is.
    if (is_absolute_path_word(arg)) return 0;
    // The two words every command-line user tries first.
    if (arg[0] == '-' && arg[1] == '-') {
      if (std::strcmp(arg + 2, "help") == 0) {
        ++arg_cursor;
        return kLongHelp;
      }
      if (std::strcmp(arg + 2, "version") == 0) {
        ++arg_cursor;
        return kLongVersion;
      }
    }
    letter = arg[1];
    scan_ptr = arg + 2;
    ++arg_cursor;
  }

  // A colon in the option string is only a marker, so it must not match as a letter. The letter is
  // never zero here, which strchr would otherwise find at the string's end.
  const char* found = letter == ':' ? nullptr : std::strchr(option_string, letter);
  if (!found) {
    report(argv, ": Illegal Option -- ", letter);
    return kOptionError;
  }
  if (found[1] != ':') return letter;

  // A value in parentheses lets more letters follow in the same argument: "-m(5)n" yields m with
  // "5", then n on the next call. The first ")" closes the value.
  if (*scan_ptr == '(') {
    const char* start = scan_ptr + 1;
    const char* close = std::strchr(start, ')');
    if (close) {
      value_text.assign(start, close);
      scan_ptr = close + 1;
    } else {
      // With no closing parenthesis the rest of the argument is the value, without the "(".
      value_text.assign(start);
      scan_ptr = nullptr;
    }
  } else if (*scan_ptr) {
    // An unbracketed value takes everything left, so "-m5n" gives m the value "5n" and no letter
    // n.
    value_text.assign(scan_ptr);
    scan_ptr = nullptr;
  } else {
    scan_ptr = nullptr;
    if (arg_cursor >= argc) {
      report(argv, ": Option Requires an Argument -- ", letter);
      return kOptionError;
    }
    // The next argument is taken whatever it looks like, even when it is empty or starts with "-".
    value_text.assign(argv[arg_cursor++]);
  }
  // Set apart from the text, so that an empty value differs from no value.
  has_value = true;
  return letter;
}

const std::string* option_value() { return has_value ? &value_text : nullptr; }

bool options_ended() { return end_of_options; }

void reset_option_scanner() {
  arg_cursor = 1;
  scan_ptr = nullptr;
  end_of_options = false;
  has_value = false;
  value_text.clear();
}

// The value of the last option is not part of the saved state, and scan_ptr points into the
// argument text, so the state belongs to the same argv.
OptionScannerState save_option_scanner() {
  return OptionScannerState{arg_cursor, scan_ptr, end_of_options};
}

void restore_option_scanner(const OptionScannerState& state) {
  arg_cursor = state.cursor;
  scan_ptr = state.scan_ptr;
  end_of_options = state.end_of_options;
}

void set_option_scanner_quiet(bool q) { quiet = q; }

bool given_before_expression(int argc, char** argv, int wanted) {
  const int saved_cursor = arg_cursor;
  const char* const saved_ptr = scan_ptr;
  const bool saved_end = end_of_options;
  const std::string saved_value = value_text;
  const bool saved_has_value = has_value;
  const bool saved_quiet = quiet;
  quiet = true;
  bool found = false;
  for (;;) {
    // Running the real scanner keeps values from being mistaken for options: in "-fQ" the Q is the
    // value of f, so a search for Q does not find it.
    const int letter = next_option(argc, argv, kFullOptionString);
    // Help and errors end the run before anything else is read.
    if (letter == 0 || letter == kOptionError || letter == '?' || letter == kLongHelp ||
        letter == kLongVersion)
      break;
    if (letter == wanted) {
      found = true;
      break;
    }
  }
  quiet = saved_quiet;
  arg_cursor = saved_cursor;
  scan_ptr = saved_ptr;
  end_of_options = saved_end;
  value_text = saved_value;
  has_value = saved_has_value;
  return found;
}

void remove_conflicting(const char* letters, std::string& option_string) {
  for (const char* l = letters; *l; ++l) {
    size_t at = option_string.find(*l);
    if (at == std::string::npos) continue;
    // The colon must go with its letter. Removing D from "CD:E:" gives "CE:"; a colon left behind
    // would make C take a value.
    size_t n = (at + 1 < option_string.size() && option_string[at + 1] == ':') ? 2 : 1;
    option_string.erase(at, n);
  }
}

// A list that names its own letter, as for C, allows that option once. The lists are not
// symmetric: q removes M, but M leaves q, so the order of the options matters.
const char* conflicts_of(int letter) {
  switch (letter) {
    case 'B': return "ZW";
    case 'C': return "ZWrczC";
    case 'D': return "ZWrz";
    case 'E': return "WZ";
    case 'F': return "ZWrczh";
    case 'I': return "ZWc";
    case 'K': return "RKZ";
    case 'M': return "ZWrcz";
    case 'N': return "ZWrczqv";
    case 'P': return "ZfpP";
    case 'R': return "RKZ";
    case 'S': return "";
    case 'T': return "Zrc";
    case 'U': return "ZW";
    case 'W': return "BCDFIKMNRTUWZachjklnoqrsuvz";
    case 'Z': return "RKZBTWrczCfNhFjkUnlpqPsMuvaIDom";
    case 'a': return "ZW";
    case 'b': return "WZqrvz";
    case 'c': return "ZTWrczNhFjknqsMvIDm";
    case 'f': return "fpPZ";  // for a compiled expression file only
    case 'h': return "ZWrczFj";
    case 'i': return "ZW";
    case 'j': return "ZWrzh";
    case 'k': return "ZWrz";
    case 'l': return "ZWrz";
    case 'm': return "ZWcqrvz";
    case 'n': return "ZWrcz";
    case 'o': return "ZW";
    case 'p': return "ZfpP";
    case 'q': return "KZBTWrczCNhFjkUnlqsMuvaIDom";
    case 'r': return "ZTWrcCzNhFjknqsMvIDm";
    case 's': return "ZWrzs";
    case 'u': return "ZW";
    case 'v': return "ZWrzvm";
    case 'z': return "ZTWrczCNhFjknqsMvIDm";
    default: return "";
  }
}

bool leading_number(const std::string& text, uint64_t limit, uint64_t* value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  *value = 0;
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  uint64_t n = 0;
  // Stops at the first non-digit, so "12abc" gives 12. With a limit of 100, "250" goes 2, 25, then
  // 250 cut to 100, and further digits leave it there.
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    if (n > limit) n = limit;  // saturate; keeps n * 10 far from overflow
  }
  *value = n;
  return true;
}

namespace {

// Digit positions inside a colour sequence "ESC [ a ; 3 f ; 4 b m".
constexpr int kAttributePos = 2;
// Counting from ESC at 0, the "3" and "4" that introduce the two colours sit at 4 and 7. Only the
// digits at 2, 5 and 8 are replaced, so the sequence must already have this layout.
constexpr int kForegroundPos = 5;
constexpr int kBackgroundPos = 8;

// Reads one colour or attribute word at text[i]; returns the digit and the
// number of letters used, or 0 letters for a letter that is neither.
struct Word {
  char digit;
  bool attribute;
  size_t letters;
};

// Expects lower-case text and i inside it. A colour and an attribute can share a digit, as r and i
// do, so the flag decides which position it goes to.
Word colour_word(const std::string& t, size_t i) {
  switch (t[i]) {
    case 'b':
      if (t.compare(i, 3, "bla") == 0) return {'0', false, 3};
      if (t.compare(i, 3, "blu") == 0) return {'4', false, 3};
      return {0, false, 0};
    case 'd': return {'0', false, 1};
    case 'r': return {'1', false, 1};
    case 'g': return {'2', false, 1};
    case 'y': return {'3', false, 1};
    case 'x': return {'4', false, 1};
    case 'm': return {'5', false, 1};
    case 'c': return {'6', false, 1};
    case 'w': return {'7', false, 1};
    case 'i': return {'1', true, 1};
    case 'u': return {'4', true, 1};
    case 'l': return {'5', true, 1};
    case 'v': return {'7', true, 1};
    case 'h': return {'8', true, 1};
    default: return {0, false, 0};
  }
}

}  // namespace

// Each item is a target, an optional f or b for the ground, and words up to a comma. "mr,nbblu"
// puts '1' at position 5 of the match sequence and '4' at position 8 of the normal one. Digits are
// written as they are read, so items before a failing one keep their effect.
int parse_colours(const std::string& text, Settings& settings) {
  std::string t = text;
  for (char& c : t) {
    c = ascii_lower(c);
    if (c == '\t') c = ' ';
  }
  if (t.empty()) return 0;

  size_t i = 0;
  for (;;) {
    while (i < t.size() && t[i] == ' ') ++i;
    char* sequence;
    // The zero stands for the end of the text, so a value of blanks alone or one with a trailing
    // comma fails as an unknown target.
    switch (i < t.size() ? t[i] : '\0') {
      case 'm': sequence = settings.match_sequence; break;
      case 'n': sequence = settings.normal_sequence; break;
      case 'p': sequence = settings.end_sequence; break;
      default: return kExitUnknownColourTarget;
    }
    ++i;
    int ground = kForegroundPos;
    // A b directly after the target always means background. For a blue foreground the word needs
    // something before it, as in "mfblu" or "m=blu"; "mblu" is read as background followed by the
    // attributes l and u.
    if (i < t.size() && t[i] == 'b') {
      ground = kBackgroundPos;
      ++i;
    } else if (i < t.size() && t[i] == 'f') {
      ++i;
    }
    while (i < t.size() && t[i] != ',') {
      if (t[i] == ' ' || t[i] == '=') {
        ++i;
        continue;
      }
      Word w = colour_word(t, i);
      if (w.letters == 0) return kExitUnknownColourLetter;
      // Words for the same position overwrite one another, so the last attribute or colour in an
      // item wins.
      sequence[w.attribute ? kAttributePos : ground] = w.digit;
      i += w.letters;
    }
    if (i >= t.size()) return 0;
    ++i;  // the ","
  }
}

}  // namespace vornik
