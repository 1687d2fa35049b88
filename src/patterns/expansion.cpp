// Named expressions and the repeat operator (see expansion.h).
//
// Both constructs are found by hand-written recognisers whose results are
// those of the construct rules: an opening brace that is not escaped (it
// begins the text, or an even run of backslashes stands before it and that
// run follows some other character), then "name}" or "digits,digits}".
// Every rewrite restarts the search at the beginning of the text, so names
// inside definitions are expanded outermost first. Two guards make every
// expansion end. A construct whose replacement would not fit the work text
// is left as written, and so is everything after it: that tail is frozen,
// and expansion goes on only in front of it (all later rewrites happen
// there, so the tail keeps its length). And a text may be rewritten at most
// kStepBudget times: a definition that refers to itself without growing,
// such as "#e x {x}", would otherwise turn forever; at the budget the text
// stays as far as it got.
#include "patterns/expansion.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii_case.h"
#include "common/work_text.h"
#include "patterns/unescaped.h"

namespace vornik {

namespace {

constexpr size_t kMaxText = kWorkTextSize - 1;
// Far above what any text of 4,095 bytes needs when its definitions end.
constexpr unsigned kStepBudget = 16384;
constexpr uint64_t kNumberCap = 0xFFFFFFFFu;

struct NamedExpression {
  std::string name;
  std::string definition;
};

const NamedExpression kPredefined[] = {
    {"_a", "[A-Za-z]"},
    {"_b", "[{}()[\\]<>]"},
    {"_c", "[\\x001-\\x01f\\x07f]"},
    {"_d", "[0-9]"},
    {"_e", "[DdEe][-+]?{_d}{1,3}"},
    {"_f", "[-+]?({_d}+\\.{_d}*|{_d}*\\.{_d}+)"},
    {"_g", "{_f}({_e})?"},
    {"_h", "[0-9A-Fa-f]"},
    {"_i", "[-+]?{_d}+"},
    {"_n", "[A-Za-z0-9]"},
    {"_o", "[0-7]"},
    {"_p", "[\\!-\\/:-@[-`{-\\x07f]"},
    {"_q", "{_s}[\"'`]"},
    {"_r", "[-+]?({_d}+(\\.{_d}*)?|{_d}*\\.{_d}+){_e}"},
    {"_s", "(^|[!\\\\](\\\\\\\\)*)"},
    {"_t", "[\\s-~]"},
    {"_u", "[\\!-~]"},
    {"_w", "[\\s\\t]"},
    {"_z", "[\\t-\\r\\s]"},
};

std::vector<NamedExpression> user_entries;
const FileNameValues* file_mask_names = nullptr;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_ascii_letter(c) || is_digit(c) || c == '_'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
unsigned hex_value(char c) {
  if (is_digit(c)) return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
}

// The backslash at b is not itself escaped.
bool backslash_unescaped(const std::string& t, size_t b) { return backslashes_before(t, b) % 2 == 0; }

struct Escape {
  size_t length;  // bytes consumed, backslash included
  uint8_t value;
};

// Reads the escape sequence whose backslash is at i, as the compilers will
// decode it.
Escape read_escape(const std::string& t, size_t i) {
  size_t n = t.size();
  if (i + 1 >= n) return {n - i, 0};  // a trailing backslash ends the text
  char e = t[i + 1];
  char x = ascii_lower(e);
  if (is_octal(x)) {
    unsigned v = 0;
    size_t j = i + 1;
    for (int d = 0; d < 3 && j < n && is_octal(t[j]); ++d, ++j) v = v * 8 + static_cast<unsigned>(t[j] - '0');
    return {j - i, static_cast<uint8_t>(v)};
  }
  if (x == 'x' && i + 2 < n && is_hex(t[i + 2])) {
    unsigned v = 0;
    size_t j = i + 2;
    for (int d = 0; d < 3 && j < n && is_hex(t[j]); ++d, ++j) v = v * 16 + hex_value(t[j]);
    return {j - i, static_cast<uint8_t>(v)};
  }
  switch (x) {
    case 'a': return {2, 7};
    case 'b': return {2, 8};
    case 'f': return {2, 12};
    case 'n': return {2, 10};
    case 'r': return {2, 13};
    case 's': return {2, 32};
    case 't': return {2, 9};
    case 'v': return {2, 11};
    default: return {2, static_cast<uint8_t>(e)};
  }
}

// Leftmost "{name}" at or after `from`: [start, end] holds the braces.
// Constructs are looked for in front of `n` only.
bool find_name(const std::string& t, size_t from, size_t n, size_t* start, size_t* end) {
  for (size_t p = from; p + 2 < n; ++p) {
    if (t[p] != '{' || !(is_ascii_letter(t[p + 1]) || t[p + 1] == '_') || !unescaped_at(t, p)) continue;
    size_t q = p + 2;
    while (q < n && is_name_char(t[q])) ++q;
    if (q < n && t[q] == '}') {
      *start = p;
      *end = q;
      return true;
    }
  }
  return false;
}

// Reads a run of digits at *p (saturating); false when there is none.
bool read_digits(const std::string& t, size_t* p, uint64_t* value) {
  size_t q = *p;
  uint64_t v = 0;
  while (q < t.size() && is_digit(t[q])) {
    v = v * 10 + static_cast<uint64_t>(t[q] - '0');
    if (v > kNumberCap) v = kNumberCap;
    ++q;
  }
  if (q == *p) return false;
  *p = q;
  *value = v;
  return true;
}

// Leftmost "{low,high}" at or after `from`.
bool find_repeat(const std::string& t, size_t from, size_t n, size_t* start, size_t* end,
                 uint64_t* low, uint64_t* high) {
  for (size_t p = from; p + 4 < n; ++p) {
    if (t[p] != '{' || !is_digit(t[p + 1]) || !unescaped_at(t, p)) continue;
    size_t q = p + 1;
    if (!read_digits(t, &q, low) || q >= n || t[q] != ',') continue;
    ++q;
    if (!read_digits(t, &q, high) || q >= n || t[q] != '}') continue;
    *start = p;
    *end = q;
    return true;
  }
  return false;
}

const std::string* find_entry(const std::vector<NamedExpression>& chain, const std::string& name) {
  for (const NamedExpression& e : chain)
    if (e.name == name) return &e.definition;
  return nullptr;
}

class Expander {
 public:
  explicit Expander(std::string& text) : t_(text) {
    if (t_.size() > kMaxText) t_.resize(kMaxText);
  }

  bool repeats() {
    size_t from = 0;
    while (!stopped_) {
      size_t b = 0, e = 0;
      uint64_t low = 0, high = 0;
      if (!find_repeat(t_, from, limit(), &b, &e, &low, &high)) return true;
      if (b == 0 || low == 0 || low > high) {
        // No expansion rule: the operator stays and the search goes on after it.
        from = e + 1;
        continue;
      }
      if (!spend()) {
        stopped_ = true;
        return false;
      }
      if (!expand_repeat(b, e, low, high)) {
        frozen_ = t_.size() - b;
        continue;
      }
      from = 0;
    }
    return false;
  }

  bool names() {
    size_t start = 0, end = 0;
    while (!stopped_ && find_name(t_, 0, limit(), &start, &end)) {
      const std::string* definition = lookup_named_expression(t_.substr(start + 1, end - start - 1));
      if (!definition) {
        // Hidden from the recogniser until the end, then put back.
        t_[start] = 1;
        marks_.push_back(start);
        continue;
      }
      size_t length = end - start + 1;
      if (!spend()) {
        stopped_ = true;
        break;
      }
      if (t_.size() - length + definition->size() > kMaxText) {
        frozen_ = t_.size() - start;
        continue;
      }
      t_.replace(start, length, *definition);
      shift_marks(start + length, definition->size() - length);
      if (!repeats()) break;
    }
    for (size_t p : marks_)
      if (p < t_.size() && t_[p] == 1) t_[p] = '{';
    marks_.clear();
    return !stopped_;
  }

  // The whole text was expanded (nothing frozen, budget not spent).
  bool complete() const { return !stopped_ && frozen_ == 0; }

 private:
  size_t limit() const { return t_.size() - frozen_; }

  enum class Element { kPlain, kNamed, kQuoted };

  bool spend() { return ++steps_ <= kStepBudget; }

  // Moves the marks at or after `from` by `delta` (modulo arithmetic: a
  // shrinking text gives a "negative" delta).
  void shift_marks(size_t from, size_t delta) {
    for (size_t& m : marks_)
      if (m >= from) m += delta;
  }

  // The "]" that ends the class opened at `open`, read as the parser reads
  // a class body; 0 when the class does not end before `limit`.
  size_t class_end(size_t open, size_t limit) const {
    size_t j = open + 1;
    if (j < limit && (t_[j] == '!' || t_[j] == '^' || t_[j] == '#')) ++j;
    if (j < limit && t_[j] == ']') return j;  // '[]' is an empty class
    while (j < limit && t_[j] != ']' && t_[j] != '\0') j += t_[j] == '\\' ? read_escape(t_, j).length : 1;
    return j < limit && t_[j] == ']' ? j : 0;
  }

  // Finds the opener of the closer L = t_[b - 1] by one scan from the start
  // that steps over escape sequences and keeps a depth: the last opener seen
  // at depth 0 starts the element when the depth is back to 0 at the end
  // (a closer at depth 0 counts for nothing, so '[]a]' is one class). When
  // an outer group is still open there ('((ab){2,2})'), L's own opener
  // starts it, as a group inside a group is repeated whole.
  bool find_opener(size_t b, char opener, size_t* start) const {
    char closer = t_[b - 1];
    bool quote = opener == '"';
    uint64_t depth = 0;
    bool marked = false;
    std::vector<size_t> open;  // the openers not yet closed
    size_t own = 0;
    bool closed_last = false;
    for (size_t i = 0; i < b;) {
      char c = t_[i];
      closed_last = false;
      if (c == '\\') {
        i += read_escape(t_, i).length;
        continue;
      }
      // A class is one atom: a bracket among its members ('([(]b){2,2}')
      // opens or closes no group.
      if (c == '[' && opener != '[') {
        if (size_t end = class_end(i, b - 1); end != 0) {
          i = end + 1;
          continue;
        }
      }
      if (quote) {
        if (c == '"') {
          if (depth == 0) {
            *start = i;
            marked = true;
            depth = 1;
          } else {
            depth = 0;
          }
        }
      } else if (c == opener) {
        if (depth == 0) {
          *start = i;
          marked = true;
        }
        ++depth;
        open.push_back(i);
      } else if (c == closer && depth > 0) {
        --depth;
        own = open.back();
        open.pop_back();
        closed_last = i == b - 1;
      }
      ++i;
    }
    if (marked && depth == 0) return true;
    if (!closed_last) return false;
    *start = own;
    return true;
  }

  // Expands the operator whose braces are at b and e; false when the result
  // would not fit (the text is then unchanged).
  bool expand_repeat(size_t b, size_t e, uint64_t low, uint64_t high) {
    char last = t_[b - 1];
    size_t elem_start = b - 1;
    Element kind = Element::kPlain;
    static const char kOpeners[] = "([{\"";
    static const char kClosers[] = ")]}\"";
    static const char kEscapeLetters[] = "\"'abfnrstv\\";
    if (is_hex(last)) {
      size_t s = b - 1;
      while (s > 0 && is_hex(t_[s - 1])) --s;
      if (s > 0 && (t_[s - 1] == 'x' || t_[s - 1] == 'X')) --s;
      // The escape is the element only when it ends right before the
      // operator; after \aab or \1012 the last character stands alone.
      if (s > 0 && t_[s - 1] == '\\' && backslash_unescaped(t_, s - 1)) {
        Escape escape = read_escape(t_, s - 1);
        if (escape.value != static_cast<uint8_t>(t_[s]) && s - 1 + escape.length == b) elem_start = s - 1;
      }
    } else if (std::string_view(kEscapeLetters).find(last) != std::string_view::npos && b >= 2 &&
               t_[b - 2] == '\\' && backslash_unescaped(t_, b - 2)) {
      elem_start = b - 2;
    } else if (size_t k = std::string_view(kClosers).find(last); k != std::string_view::npos) {
      char opener = kOpeners[k];
      size_t start = 0;
      if (find_opener(b, opener, &start)) {
        elem_start = start;
        if (last == '}') {
          if (lookup_named_expression(t_.substr(start + 1, b - start - 2))) kind = Element::kNamed;
          else elem_start = b - 1;
        } else if (last == '"') {
          kind = Element::kQuoted;
        }
      } else if (last == ')' || last == ']') {
        elem_start = b >= 2 ? b - 2 : b - 1;
      }
    }

    std::string element = kind == Element::kQuoted ? t_.substr(elem_start + 1, b - elem_start - 2)
                                                   : t_.substr(elem_start, b - elem_start);
    bool wrapped = kind != Element::kPlain;
    uint64_t plain = low - 1;
    uint64_t optional = high - low;
    uint64_t size = plain * element.size() + optional * (element.size() + (wrapped ? 3 : 1));
    size_t op_length = e - b + 1;
    if (size > kMaxText || t_.size() - op_length + size > kMaxText) return false;

    // A quoted string stays one string: its copies go in before the closing quote.
    size_t at = kind == Element::kQuoted ? b - 1 : b;
    size_t source = kind == Element::kQuoted ? elem_start + 1 : elem_start;
    // An element that holds hidden undefined names copies them hidden: each
    // copy is marked too, so that it is put back as written.
    std::vector<size_t> inner;
    for (size_t m : marks_)
      if (m >= source && m < source + element.size()) inner.push_back(m - source);
    std::vector<size_t> copies;
    std::string insertion;
    insertion.reserve(static_cast<size_t>(size));
    auto append_element = [&] {
      for (size_t m : inner) copies.push_back(at + insertion.size() + m);
      insertion += element;
    };
    for (uint64_t i = 0; i < plain; ++i) append_element();
    for (uint64_t i = 0; i < optional; ++i) {
      if (wrapped) insertion += '(';
      append_element();
      insertion += wrapped ? ")?" : "?";
    }
    t_.erase(b, op_length);
    shift_marks(b + op_length, 0 - op_length);
    t_.insert(at, insertion);
    shift_marks(at, insertion.size());
    marks_.insert(marks_.end(), copies.begin(), copies.end());
    return true;
  }

  std::string& t_;
  unsigned steps_ = 0;
  bool stopped_ = false;
  size_t frozen_ = 0;  // length of the tail that stays as written
  std::vector<size_t> marks_;  // hidden opening braces of undefined names
};

}  // namespace

void define_named_expression(const std::string& name, const std::string* definition) {
  std::string value = definition ? *definition : std::string();
  for (NamedExpression& e : user_entries) {
    if (e.name == name) {
      e.definition = std::move(value);
      return;
    }
  }
  user_entries.push_back({name, std::move(value)});
}

const std::string* lookup_named_expression(const std::string& name, bool user_only) {
  if (user_only) return find_entry(user_entries, name);
  if (file_mask_names) {
    if (name == "_file_drive_") return &file_mask_names->file_drive;
    if (name == "_file_ext_") return &file_mask_names->file_ext;
    if (name == "_file_path_") return &file_mask_names->file_path;
    if (name == "_filename_") return &file_mask_names->filename;
    return nullptr;
  }
  for (const NamedExpression& e : kPredefined)
    if (e.name == name) return &e.definition;
  return find_entry(user_entries, name);
}

void clear_user_named_expressions() { user_entries.clear(); }

void use_file_mask_names(const FileNameValues* values) { file_mask_names = values; }

void expand_names(std::string& text) { Expander(text).names(); }

void expand_repeats(std::string& text) { Expander(text).repeats(); }

bool expand_pattern_text(std::string& text) {
  Expander expander(text);
  if (expander.repeats()) expander.names();
  return expander.complete();
}

}  // namespace vornik
