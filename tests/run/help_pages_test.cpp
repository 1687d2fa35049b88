// The generated page table against the page texts: every topic has a page,
// every stored page expands to its text within the pending limit, and the
// texts say what the option table says (value, per-file mark, excluded
// letters), each fit for a terminal.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run/help_pack.h"
#include "run/help_pages.h"
#include "help_texts.h"

namespace vornik {
namespace {

using test::kHelpTexts;
using test::help_text;

const std::string kOptionLetters = "BCDEFIJKMNPQRSTUWZabcfhijklmnopqrsuvz";
const std::string kTopics = kOptionLetters + "?~=+#$@";
// The letters that may stand between scan files.
const std::string kPerFile = "CDEFIMNUabhijklmnou";
const std::string kWithValue = "DEJWfjm";

// Each option's letters made illegal once it is given.
const std::map<char, std::string> kExcludes = {
    {'B', "Z W"}, {'C', "Z W r c z C"}, {'D', "Z W r z"}, {'E', "W Z"}, {'F', "Z W r c z h"},
    {'I', "Z W c"}, {'K', "R K Z"}, {'M', "Z W r c z"}, {'N', "Z W r c z q v"}, {'P', "Z f p P"}, {'Q', ""}, {'J', ""},
    {'R', "R K Z"}, {'S', ""}, {'T', "Z r c"}, {'U', "Z W"},
    {'W', "B C D F I K M N R T U W Z a c h j k l n o q r s u v z"},
    {'Z', "R K Z B T W r c z C f N h F j k U n l p q P s M u v a I D o m"}, {'a', "Z W"},
    {'b', "W Z q r v z"}, {'c', "Z T W r c z N h F j k n q s M v I D m"}, {'f', "f p P Z"},
    {'h', "Z W r c z F j"}, {'i', "Z W"}, {'j', "Z W r z h"}, {'k', "Z W r z"}, {'l', "Z W r z"},
    {'m', "Z W c q r v z"}, {'n', "Z W r c z"}, {'o', "Z W"}, {'p', "Z f p P"},
    {'q', "K Z B T W r c z C N h F j k U n l q s M u v a I D o m"},
    {'r', "Z T W r c C z N h F j k n q s M v I D m"}, {'s', "Z W r z s"}, {'u', "Z W"},
    {'v', "Z W r z v m"}, {'z', "Z T W r c z C N h F j k n q s M v I D m"},
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(HelpPages, EveryTopicHasExactlyOneStoredPage) {
  std::set<int> seen;
  for (size_t i = 0; i < kHelpPageCount; ++i) {
    EXPECT_NE(kTopics.find(static_cast<char>(kHelpPages[i].topic)), std::string::npos) << kHelpPages[i].topic;
    EXPECT_TRUE(seen.insert(kHelpPages[i].topic).second) << kHelpPages[i].topic;
  }
  for (char topic : kTopics) {
    const HelpPage* page = find_help_page(topic);
    ASSERT_NE(page, nullptr) << topic;
    EXPECT_EQ(page->topic, topic);
  }
  EXPECT_EQ(kHelpPageCount, kTopics.size());
  EXPECT_EQ(find_help_page(0), find_help_page('?'));
  for (int not_topic : std::vector<int>{'A', 'G', 'L', 'X', 'd', 'e', 'g', 't', 'w', 'x', 'y', '!', '-', ':', '*', 0xB0, -1, 256 + 'n'})
    EXPECT_EQ(find_help_page(not_topic), nullptr) << not_topic;
}

TEST(HelpPages, StoredPagesExpandToTheirTexts) {
  ASSERT_EQ(sizeof kHelpTexts / sizeof kHelpTexts[0], kHelpPageCount);
  for (const auto& t : kHelpTexts) {
    const HelpPage* page = find_help_page(t.topic);
    ASSERT_NE(page, nullptr);
    std::string text;
    int pending = 0;
    EXPECT_TRUE(unpack_page(page->stored, page->size, &text, &pending)) << static_cast<char>(t.topic);
    EXPECT_EQ(text, t.text);
    EXPECT_LE(pending, kPendingLimit);
    EXPECT_FALSE(text.empty());
    // The packer on its own, on the same text, with a narrow nesting limit.
    PackOptions shallow;
    shallow.max_depth = 3;
    std::vector<uint8_t> repacked = pack_page(t.text, shallow);
    std::string back;
    EXPECT_TRUE(unpack_page(repacked.data(), repacked.size(), &back, &pending));
    EXPECT_EQ(back, t.text);
    EXPECT_LE(pending, 3);
  }
}

TEST(HelpPages, TextsFitATerminal) {
  for (const auto& t : kHelpTexts) {
    std::vector<std::string> lines = split_lines(t.text);
    // The usage page fits an 80x24 terminal under the product line, with
    // the prompt that follows it.
    EXPECT_LE(lines.size(), t.topic == '?' ? 22u : static_cast<size_t>(kChunkLines)) << static_cast<char>(t.topic);
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 79u) << line;
      for (unsigned char ch : line) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << line;
      EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing blank: " << line;
    }
  }
}

// The usage page lists the options in two columns, the second at column
// 40: each entry is a "*" before the per-file ones (else a blank), then
// "-x", and for value options a value name.
TEST(HelpPages, UsagePageListsEveryOptionWithItsMark) {
  std::map<char, std::string> option_lines;
  for (const std::string& line : split_lines(help_text('?')))
    for (const std::string& entry : {line.substr(0, 40), line.size() > 40 ? line.substr(40) : std::string()})
      if (entry.size() > 3 && (entry[0] == ' ' || entry[0] == '*') && entry[1] == '-' && entry[2] != '-') {
        EXPECT_FALSE(option_lines.count(entry[2])) << entry;
        option_lines[entry[2]] = entry;
      }
  for (char letter : kOptionLetters + "?") {
    ASSERT_TRUE(option_lines.count(letter)) << letter;
    const std::string& line = option_lines[letter];
    bool per_file = kPerFile.find(letter) != std::string::npos;
    EXPECT_EQ(line[0], per_file ? '*' : ' ') << line;
    bool has_value = line.size() > 4 && line[3] == ' ' && line[4] != ' ';
    EXPECT_EQ(has_value, kWithValue.find(letter) != std::string::npos) << line;
  }
  EXPECT_EQ(option_lines.size(), kOptionLetters.size() + 1);
  for (char topic : std::string("~=+#$@"))
    EXPECT_NE(help_text('?').find(std::string(1, topic) + "  "), std::string::npos) << topic;
}

std::string field(const std::string& text, const std::string& name) {
  // A field's text runs on over the indented lines after it.
  std::string value;
  bool in = false;
  for (const std::string& line : split_lines(text)) {
    if (line.rfind(name, 0) == 0) {
      value = line.substr(name.size());
      in = true;
    } else if (in && line.rfind("                ", 0) == 0) {
      value += " " + line.substr(16);
    } else {
      in = false;
    }
  }
  return value;
}

TEST(HelpPages, OptionPagesFollowTheOptionTable) {
  for (char letter : kOptionLetters) {
    std::string text = help_text(letter);
    EXPECT_EQ(text.rfind(std::string("-") + letter + "  ", 0), 0u) << text;
    std::string between = field(text, "Between files:  ");
    bool per_file = kPerFile.find(letter) != std::string::npos;
    EXPECT_EQ(between.rfind(per_file ? "yes" : "no", 0), 0u) << letter << ": " << between;

    std::string value = field(text, "Value:          ");
    bool has_value = kWithValue.find(letter) != std::string::npos;
    EXPECT_EQ(value.rfind("none", 0) != 0, has_value) << letter << ": " << value;

    std::istringstream listed(field(text, "Excludes:       "));
    std::string word;
    std::string letters;
    while (listed >> word) {
      if (word.size() == 2 && word[0] == '-') letters += word[1];
      else if (word[0] != '(' && word != "nothing") break;  // the remark that follows the list
    }
    std::string expected;
    for (char ch : kExcludes.at(letter))
      if (ch != ' ') expected += ch;
    EXPECT_EQ(letters, expected) << letter;
    bool self = expected.find(letter) != std::string::npos && letter != 'f';
    EXPECT_EQ(text.find(std::string("-") + letter + " excludes itself") != std::string::npos, self) << letter;
  }
}

}  // namespace
}  // namespace vornik
