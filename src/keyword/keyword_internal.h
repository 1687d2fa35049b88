// Helpers shared by the keyword engine's sources and nobody else: the
// building of the keyword machine and the filling of a match record.
// Every keyword comparison folds case with the ASCII mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/ascii_case.h"
#include "common/search_types.h"
#include "keyword/keyword_set.h"
#include "platform/literal_set.h"

namespace vornik {

class PatternTextSource;
struct CompileError;
struct RecordBuffer;

// The slots of the record buffer's pinned positions that the keyword engines
// use (the record buffer only keeps them valid; the meaning is ours).
enum : int {
  kPinAttemptStart = 0,   // first byte of the machine's attempt in progress
  kPinMatchRecord = 1,    // start of the record in which the match/attempt begins
  kPinAcceptedEnd = 2,    // last byte of the machine's accepted keyword
  kPinAcceptedRecord = 3, // start of the record holding that last byte
};

// The steps of building a machine (keyword_machine.cpp), which the folded
// machine repeats. A new node gets the next node number of its machine;
// a keyword is inserted along existing edges, compared exactly, and keeps
// the numbers of the first pattern that ends at its node; the failure and
// final links are made together once every keyword is in. A machine read
// from a compiled file brings its failure links and gets its final links
// alone.
KeywordNode* new_keyword_node(KeywordMachine* machine, uint32_t depth);
void insert_keyword(KeywordMachine* machine, const uint8_t* bytes, size_t length,
                    uint32_t expression_number, uint32_t sequence_number);
void link_machine(KeywordMachine* machine);
void make_final_links(KeywordMachine* machine);

// The child along `byte`; at the root a missing child is the root itself.
inline KeywordNode* find_child(KeywordNode* node, uint8_t byte, bool ignore_case, KeywordNode* root) {
  if (ignore_case) {
    const uint8_t folded = ascii_lower(byte);
    for (const KeywordEdge& edge : node->edges)
      if (ascii_lower(edge.byte) == folded) return edge.child;
  } else {
    for (const KeywordEdge& edge : node->edges)
      if (edge.byte == byte) return edge.child;
  }
  return node == root ? root : nullptr;
}

// Builds the keyword machine from the patterns the source delivers, parsing
// pattern k into has_tags[k-1] and tag_tables[k-1] (the vectors grow when the
// source delivers more patterns than `pattern_count`). nullptr when the
// source delivered nothing, or (with `error` set) when a pattern is
// unbalanced.
KeywordMachine* build_keyword_machine(PatternTextSource& source, uint32_t pattern_count,
                                      std::vector<uint8_t>& has_tags,
                                      std::vector<TagTable>& tag_tables, CompileError* error);

// Reduces the request's tags-wanted flag to "wanted and the set has tag
// tables" and points its tag-tables slot at the set's tables.
void prepare_tag_request(const KeywordSet* set, SearchRequest* request);

// Fills the match record; tags are reported when the request (already
// reduced) wants them and the pattern of `sequence_number` declared some.
MatchRecord* report_keyword_match(KeywordSet* set, const SearchRequest* request,
                                  MatchRecord* match, size_t record_start, size_t match_start,
                                  size_t length, uint32_t record_number,
                                  uint32_t expression_number, uint32_t sequence_number);

void clear_all_pins(RecordBuffer* rb);

// The low bit of a compact node's value in the keyword table (below).
constexpr uint32_t kCompactOutput = 1;

// The keyword machine as a dense table: byte classes (bytes no keyword
// tells apart share one) and, per node and class, the row of the node the
// machine moves to after the child lookup and every failure link it
// follows. A row is named by its byte offset in `next`, table index <<
// class_shift << 2 (entries hold such offsets); the rows of the nodes at
// which some keyword ends (the node's own or one on its failure chain) come
// last, so that one comparison with `output_from` tells the search whether
// the byte just read ends a keyword.
struct KeywordTable {
  uint32_t class_shift = 0;  // classes per node = 1 << class_shift
  uint8_t byte_class[256] = {};
  uint16_t class_offset[256] = {};  // byte_class * 4: the class's byte offset in a row
  std::vector<uint32_t> next;
  std::vector<KeywordNode*> node_at;  // by table index
  // By row: the node's depth beside the length of the longest
  // keyword ending with its text (0 when none does) and that keyword's
  // numbers, so that the walk learns all it reports from one read instead
  // of visiting the scattered nodes.
  struct Depths {
    uint32_t spelled;
    uint32_t output;
    uint32_t expression_number;
    uint32_t sequence_number;
  };
  std::vector<Depths> depths_at;  // for the rows
  uint32_t root_row = 0;
  uint32_t output_from = 0;
  // By row: the depth of the row's node, read at every step of a walk
  // that reads on after a keyword (kept apart from `depths_at`, so that
  // those reads stay within a few cache lines).
  std::vector<uint32_t> row_spelled;
  // A machine too large for a row per node keeps rows for the nodes
  // nearest the root (breadth first: the ones a search stands in most),
  // as many as the limit allows, and the deeper nodes compact, each a
  // record of 32-bit words in `compact`: its failure target, its number of
  // edges, its depth, where a keyword ends there that keyword's length and
  // numbers (as in `Depths`), then the classes of its edges (four to a
  // word) and their targets. A compact node's value is `compact_from` plus
  // the byte offset of its record (all of them at or past `output_from`,
  // so the row walk stops at them); the records lie depth first, so that
  // walking down a keyword's own bytes reads neighbouring memory instead
  // of one line per level. The value of a compact node at which a keyword
  // ends has the low bit kCompactOutput set (a row's value never has: it
  // is a byte offset of 32-bit entries), which also tells that its record
  // holds the keyword.
  uint32_t compact_from = 0xFFFFFFFFu;
  size_t compact_nodes = 0;
  std::vector<uint32_t> compact;

  enum : uint32_t { kFailureWord = 0, kEdgesWord = 1, kSpelledWord = 2, kOutputWords = 3 };
  const uint32_t* record(uint32_t value) const { return compact.data() + ((value - compact_from) >> 2); }
  static const uint32_t* classes_of(const uint32_t* record, uint32_t value) {
    return record + kOutputWords + (value & kCompactOutput) * 3;
  }
  // The depth of the node of a value; and for one at which a keyword ends,
  // what `depths_at` holds for it.
  uint32_t spelled(uint32_t value) const {
    return value < compact_from ? row_spelled[value >> (class_shift + 2)] : record(value)[kSpelledWord];
  }
  Depths depths(uint32_t value) const {
    if (value < compact_from) return depths_at[value >> (class_shift + 2)];
    const uint32_t* r = record(value);
    return {r[kSpelledWord], r[kOutputWords], r[kOutputWords + 1], r[kOutputWords + 2]};
  }

  // The value the machine moves to from the node of value `row` on `byte`.
  uint32_t step(uint32_t row, uint8_t byte) const {
    const uint8_t c = byte_class[byte];
    while (row >= compact_from) {
      const uint32_t* r = record(row);
      const uint32_t n = r[kEdgesWord];
      const uint32_t* words = classes_of(r, row);
      const uint8_t* classes = reinterpret_cast<const uint8_t*>(words);
      for (uint32_t i = 0; i < n; ++i)
        if (classes[i] == c) return words[(n + 3) / 4 + i];
      row = r[kFailureWord];
    }
    return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(next.data()) + class_offset[byte] + row);
  }
};

// The largest table (entries) a machine gets: a larger machine keeps rows
// for as many nodes as fit and compact nodes below them; with no room even
// for the root's row it is searched along its edges. Tests lower it to
// reach those paths.
extern size_t keyword_table_limit;

// The machine a search in the case mode walks: the machine itself, or with
// ignore case its folded machine; both with their final links. Made when
// first asked for.
KeywordMachine* searched_machine(KeywordMachine* machine, bool ignore_case);

// The table of the searched machine for the case mode, made when first
// asked for; nullptr when the machine keeps none.
const KeywordTable* keyword_table(KeywordMachine* machine, bool ignore_case);
void release_keyword_table(KeywordTable* table);

// The keywords of a searched machine as one literal set: where the
// machine stands at its root, with nothing accepted or begun, the first
// place where a keyword begins is found by the set, and the machine goes
// on from there (nothing it could report begins before). Used for small
// sets whose first bytes are rare enough that the set's scan passes the
// data faster than the machine's table; a search that keeps finding copies
// close to where it starts stops using it.
struct KeywordStarts {
  LiteralSet set;
  uint64_t calls = 0;    // searches made
  uint64_t skipped = 0;  // bytes they passed
  bool usable = true;
  bool forced = false;  // made for the tests: never given up
  // After a search that passed `passed` bytes: whether the searches still
  // pay (few passing positions that the machine would have walked anyway).
  void note(size_t passed) {
    ++calls;
    skipped += passed;
    if (calls >= 64 && skipped < calls * 48 && !forced) usable = false;
  }
};

// The starts of the searched machine for the case mode, made when first
// asked for; nullptr when they do not pay (or the tests turned them off).
KeywordStarts* keyword_starts(KeywordMachine* searched, bool ignore_case);
void release_keyword_starts(KeywordStarts* starts);

// For the tests: whether searches use the starts where they pay (1, the
// default), never (0), or wherever the set has at most 64 keywords, however
// often they stop (2).
void set_keyword_starts(int use);

}  // namespace vornik
