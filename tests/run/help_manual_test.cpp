// The manual page vornik.1 at the root of the source tree says what the help
// pages say: every option with its one-line description from the usage page
// and its value, per-file and exclusion lines, and every topic page.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "help_texts.h"

namespace vornik {
namespace {

using test::kHelpTexts;

// The tests are compiled from their absolute path; the manual is two
// directories above this file.
std::string manual_path() {
  std::string here = __FILE__;
  for (int up = 0; up < 3; ++up) here = here.substr(0, here.find_last_of('/'));
  return here + "/vornik.1";
}

// The manual's text with the requests dropped, the escapes undone and all
// white space folded to single blanks.
std::string manual_words() {
  std::ifstream in(manual_path());
  EXPECT_TRUE(in.good()) << manual_path();
  std::string line, words;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '.') {
      size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      line = line.substr(blank + 1);  // the text of .B, .BI, .SH and the like
    }
    std::string plain;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        char e = line[++i];
        if (e == '-') plain += '-';
        else if (e == 'e') plain += '\\';
        else if (e == 'f' && i + 1 < line.size()) ++i;  // font change
        else if (e == '&') continue;
        else plain += e;
      } else if (line[i] != '"') {
        plain += line[i];
      }
    }
    words += plain + " ";
  }
  return words;
}

std::string fold(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) {
    if (word == "\"") continue;
    std::string kept;
    for (char ch : word)
      if (ch != '"') kept += ch;
    if (kept.empty()) continue;
    if (!out.empty()) out += ' ';
    out += kept;
  }
  return out;
}

TEST(HelpManual, SaysWhatThePagesSay) {
  const std::string manual = fold(manual_words());
  ASSERT_FALSE(manual.empty());
  for (const auto& t : kHelpTexts) {
    std::istringstream lines(t.text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
      ++number;
      if (fold(line).empty()) continue;
      std::string wanted = fold(line);
      if (t.topic == '?') {
        // Option entries, two to a line (the second at column 40): the
        // description, with its first letter in capitals.
        for (const std::string& entry : {line.substr(0, 40), line.size() > 40 ? line.substr(40) : std::string()}) {
          if (entry.size() > 6 && (entry[0] == ' ' || entry[0] == '*') && entry[1] == '-' && entry[2] != '?') {
            std::string description = fold(entry.substr(6));
            description[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(description[0])));
            EXPECT_NE(manual.find(description), std::string::npos) << "usage entry: " << entry;
          }
        }
        continue;  // the rest of the usage page is in the synopsis and description
      } else if (number == 1) {
        continue;  // the page title is the option's usage line or the section name
      }
      // A line of a paragraph may be split anywhere in the manual; its words
      // must still appear in the same order.
      EXPECT_NE(manual.find(wanted), std::string::npos)
          << "topic " << static_cast<char>(t.topic) << ", line " << number << ": " << wanted;
    }
  }
}

}  // namespace
}  // namespace vornik
