// The keywords of a machine searched together (see keyword_internal.h).
#include <string>
#include <vector>

#include "keyword/keyword_internal.h"
#include "keyword/keyword_set.h"

namespace vornik {

namespace {

int starts_use = 1;

// Sets with more keywords go to the hash of the literal set, which walks
// the data no faster than the machine's table.
constexpr size_t kMaxKeywords = 64;
// The share of positions that the set may let through for its scan to pay.
constexpr double kMaxPassShare = 0.02;

// Every keyword of the trie, by walking its edges.
bool collect_keywords(const KeywordMachine* machine, std::vector<std::string>* out) {
  struct Step {
    const KeywordNode* node;
    size_t edge;
  };
  std::string path;
  std::vector<Step> stack{{machine->root, 0}};
  while (!stack.empty()) {
    Step& top = stack.back();
    if (top.edge == top.node->edges.size()) {
      stack.pop_back();
      if (!path.empty()) path.pop_back();
      continue;
    }
    const KeywordEdge& e = top.node->edges[top.edge++];
    if (!e.child || e.child == machine->root) return false;
    path.push_back(static_cast<char>(e.byte));
    if (e.child->expression_number != 0) {
      if (out->size() == kMaxKeywords) return false;
      out->push_back(path);
    }
    if (path.size() > machine->nodes.size()) return false;  // not a tree
    stack.push_back({e.child, 0});
  }
  return !out->empty();
}

}  // namespace

void set_keyword_starts(int use) { starts_use = use; }

void release_keyword_starts(KeywordStarts* starts) { delete starts; }

KeywordStarts* keyword_starts(KeywordMachine* searched, bool ignore_case) {
  if (starts_use == 0 || !searched || !searched->root) return nullptr;
  const int mode = ignore_case ? 1 : 0;
  if (!searched->starts_made[mode]) {
    searched->starts_made[mode] = true;
    std::vector<std::string> keywords;
    if (collect_keywords(searched, &keywords)) {
      auto* starts = new KeywordStarts;
      starts->forced = starts_use == 2;
      if (starts->set.build(keywords, ignore_case) && (starts->forced || starts->set.pass_share() <= kMaxPassShare))
        searched->starts[mode] = starts;
      else
        delete starts;
    }
  }
  KeywordStarts* starts = searched->starts[mode];
  return starts && starts->usable ? starts : nullptr;
}

}  // namespace vornik
