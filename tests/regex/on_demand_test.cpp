// The construction on demand against the whole construction: the same
// states, by node set, with the same transitions in the same order, when
// the states are expanded in another order than breadth first.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/pattern_source.h"
#include "regex/compile.h"

namespace vornik {
namespace {

TEST(OnDemandConstruction, AgreesWithTheWholeConstruction) {
  const std::vector<std::vector<std::string>> sets = {
      {"ab|ac"},
      {"abc", "abd"},
      {"[a-z]x|[a-c]y"},
      {"[ab]x|[bc]y", "[^a]y|.+z"},
      {"(a|b)*a(a|b)(a|b)(a|b)"},
      {"^abc", "x$"},
      {"(a)(b)", "((a)|(b))*c"},
      {"[#abc]x[#ABC]"},
      {"a*@b", "r(s|t)@u"},
      {"x+x+y", "the.*(qqqz|xxxw)"},
  };
  for (const auto& texts : sets)
    for (bool fold : {false, true}) {
      std::vector<std::pair<std::string, uint32_t>> items;
      for (size_t i = 0; i < texts.size(); ++i) items.emplace_back(texts[i], static_cast<uint32_t>(i + 1));
      ListPatternSource source(items);
      std::string difference;
      EXPECT_TRUE(on_demand_construction_agrees(source, static_cast<uint32_t>(texts.size()), fold, &difference))
          << texts[0] << " fold " << fold << ": " << difference;
    }
}

}  // namespace
}  // namespace vornik
