// The texts the help pages are generated from, for the tests that hold the
// stored pages, the display and the manual against them.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vornik::test {

struct HelpText {
  int topic;
  const char* text;
};

inline constexpr HelpText kHelpTexts[] = {
#include "help_page_texts.inc"
};

// The text of a topic's page; a topic without one fails the test.
inline std::string help_text(int topic) {
  for (const HelpText& t : kHelpTexts)
    if (t.topic == topic) return t.text;
  ADD_FAILURE() << "no text for topic " << topic;
  return std::string();
}

}  // namespace vornik::test
