// Keyword pattern parsing, the building of keyword sets and single-keyword
// records, the skip table, and the release of a set (see keyword_engine.h and
// keyword_set.h).
//
// A keyword pattern is decoded in place: each input construct yields at most
// one output byte, so the output never overtakes the input. Parentheses are
// not part of the keyword; they declare tags whose offsets are fixed by the
// pattern text, so a keyword match reports them without any per-match work.
#include <cstring>
#include <string>
#include <vector>

#include "common/compile_error.h"
#include "common/escapes.h"
#include "common/pattern_source.h"
#include "common/work_text.h"
#include "input/record_buffer.h"
#include "keyword/keyword_engine.h"
#include "keyword/keyword_internal.h"
#include "keyword/keyword_set.h"

namespace vornik {

namespace {

constexpr int kMaxTagDepth = 8;
constexpr uint32_t kMaxTagsPerLevel = 32;

}  // namespace

size_t parse_keyword_pattern(uint8_t* text, uint8_t* has_tags, TagTable* tag_table,
                             uint32_t sequence_number, uint32_t expression_number,
                             CompileError* error) {
  // The decoding overwrites the text, and an unbalanced pattern is handed
  // back as it was written: only a text with a "(" can be one.
  const char* as_written = reinterpret_cast<const char*>(text);
  std::string written;
  if (std::strchr(as_written, '(')) written = as_written;
  std::vector<TagEntry> entries;
  size_t open_tag[kMaxTagDepth] = {};
  uint32_t counters[kMaxTagDepth] = {};
  uint32_t level_masks[kMaxTagDepth] = {};
  int depth = 0;
  size_t out = 0;
  const uint8_t* in = text;
  while (*in) {
    if (*in == '(' && depth < kMaxTagDepth && counters[depth] < kMaxTagsPerLevel) {
      if (has_tags) *has_tags = 1;
      TagEntry entry;
      entry.code = static_cast<uint8_t>((depth + 1) * 32 + (counters[depth] + 1));
      entry.start_offset = static_cast<uint32_t>(out);
      entry.length = 0;
      level_masks[depth] |= 1u << counters[depth];
      open_tag[depth] = entries.size();
      entries.push_back(entry);
      ++counters[depth];
      ++depth;
      ++in;
    } else if (*in == ')' && depth > 0) {
      --depth;
      TagEntry& entry = entries[open_tag[depth]];
      entry.length = static_cast<uint32_t>(out - entry.start_offset);
      ++in;
    } else {
      text[out++] = decode_escape(in);
      ++in;
    }
  }
  if (depth != 0) {
    error->status = kCompileUnbalancedKeyword;
    error->sequence_number = sequence_number;
    error->expression_number = expression_number;
    error->text = std::move(written);
    return 0;
  }
  text[out] = 0;
  const size_t length = std::strlen(reinterpret_cast<const char*>(text));
  // A decoded NUL ends the keyword: a tag declared after it, or reaching past
  // it, would describe bytes that no match holds, so it keeps only the part
  // inside the keyword (possibly nothing).
  for (TagEntry& entry : entries) {
    if (entry.start_offset > length) entry.start_offset = static_cast<uint32_t>(length);
    if (entry.length > length - entry.start_offset)
      entry.length = static_cast<uint32_t>(length - entry.start_offset);
  }
  if (tag_table) {
    for (int level = 0; level < kMaxTagDepth; ++level) tag_table->level_masks[level] |= level_masks[level];
    if (!entries.empty()) {
      tag_table->tag_count = static_cast<uint32_t>(entries.size());
      tag_table->entries = std::move(entries);
    }
  }
  return length;
}

void build_skip_table(SingleKeyword* keyword) {
  const uint32_t m = keyword->length;
  keyword->skip_table.assign(256, m + 1);
  const uint8_t* k = reinterpret_cast<const uint8_t*>(keyword->text.data());
  for (uint32_t j = 0; j < m; ++j) keyword->skip_table[k[j]] = m - j;
}

namespace {

SingleKeyword* build_single_keyword(PatternTextSource& source, uint8_t* has_tags,
                                    TagTable* tag_table, CompileError* error) {
  std::vector<uint8_t> buffer(kPatternTextSize, 0);
  uint32_t expression_number = 0;
  const uint8_t* text = source.next_pattern_text(buffer.data(), buffer.size(), &expression_number);
  if (!text) return nullptr;
  uint8_t* body = buffer.data() + (text - buffer.data()) + 1;  // past the marker byte
  size_t length = parse_keyword_pattern(body, has_tags, tag_table, 1, expression_number, error);
  if (error->status != kCompileOk) return nullptr;
  auto* keyword = new SingleKeyword;
  keyword->text.assign(reinterpret_cast<const char*>(body), length);
  keyword->length = static_cast<uint32_t>(length);
  keyword->expression_number = expression_number;
  if (keyword->length > 3) build_skip_table(keyword);
  return keyword;
}

}  // namespace

KeywordSet* build_keyword_set(PatternTextSource& source, uint32_t pattern_count,
                              CompileError* error) {
  *error = CompileError();
  const size_t slots = pattern_count > 0 ? pattern_count : 1;
  std::vector<uint8_t> has_tags(slots, 0);
  std::vector<TagTable> tag_tables(slots);
  SingleKeyword* single = nullptr;
  KeywordMachine* machine = nullptr;
  if (pattern_count <= 1)
    single = build_single_keyword(source, has_tags.data(), tag_tables.data(), error);
  else
    machine = build_keyword_machine(source, pattern_count, has_tags, tag_tables, error);
  if (!single && !machine) return nullptr;
  auto* set = new KeywordSet;
  set->pattern_count = pattern_count;
  set->single = single;
  set->machine = machine;
  bool any_tags = false;
  for (uint8_t flag : has_tags) any_tags = any_tags || flag;
  if (any_tags) {
    set->has_tag_tables = true;
    set->has_tags = std::move(has_tags);
    set->tag_tables = std::move(tag_tables);
  }
  return set;
}

KeywordMachine::~KeywordMachine() {
  for (KeywordNode* node : nodes)
    if (!node->in_block) delete node;
  for (KeywordTable* table : tables) release_keyword_table(table);
  for (KeywordStarts* s : starts) release_keyword_starts(s);
  delete folded;
}

void release_keyword_set(KeywordSet* set) {
  if (!set) return;
  delete set->single;
  delete set->machine;
  delete set;
}

void prepare_tag_request(const KeywordSet* set, SearchRequest* request) {
  const bool tables = set && set->has_tag_tables;
  request->tags_wanted = (request->tags_wanted && tables) ? 1 : 0;
  request->tag_tables = tables ? const_cast<TagTable*>(set->tag_tables.data()) : nullptr;
}

MatchRecord* report_keyword_match(KeywordSet* set, const SearchRequest* request,
                                  MatchRecord* match, size_t record_start, size_t match_start,
                                  size_t length, uint32_t record_number,
                                  uint32_t expression_number, uint32_t sequence_number) {
  match->record_start = record_start;
  match->match_start = match_start;
  match->match_index = static_cast<int64_t>(match_start) - static_cast<int64_t>(record_start);
  match->first_record_number = record_number;
  match->expression_number = expression_number;
  match->sequence_number = static_cast<int32_t>(sequence_number);
  match->match_length = length;
  const size_t index = sequence_number - 1;
  if (request->tags_wanted && set->has_tag_tables && index < set->has_tags.size() &&
      set->has_tags[index]) {
    match->tags_captured = 1;
    match->tag_table = &set->tag_tables[index];
  } else {
    match->tags_captured = 0;
    match->tag_table = nullptr;
  }
  return match;
}

void clear_all_pins(RecordBuffer* rb) {
  for (size_t& pin : rb->pinned) pin = kNoPos;
}

}  // namespace vornik
