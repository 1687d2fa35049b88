// The run's record terminator sets (see terminator_sets.h).
#include "run/terminator_sets.h"

#include "keyword/keyword_set.h"
#include "match/dispatch.h"

namespace vornik {

namespace {

PatternSet* builtin_terminators(const char* text, uint32_t length) {
  auto* kw = new SingleKeyword;
  for (uint32_t i = 0; i < length; ++i) kw->text.push_back(text[i]);
  kw->length = length;
  kw->expression_number = 1;
  auto* ks = new KeywordSet;
  ks->pattern_count = 1;
  ks->single = kw;
  auto* ps = new PatternSet;
  ps->kind = kKindKeyword;
  ps->keyword_set = ks;
  ps->engine_type = kEngineShortKeyword;
  return ps;
}

// A user terminator set is searched like any pattern over the buffered
// stretch from `from` as one string: longest match, case respected, no
// tags, `from` counting as a record start, nothing read.
bool search_terminator_set(const TerminatorFinder& finder, const RecordBuffer& rb, size_t from,
                           size_t* start, size_t* length) {
  size_t scan = from;
  while (scan < rb.data_end) {
    RecordBuffer tmp;
    tmp.buf = rb.buf;
    tmp.record_number = 1;
    tmp.rec_start = from;
    tmp.rec_end = rb.data_end;
    tmp.term_len = 0;
    tmp.scan_pos = scan;
    tmp.data_end = rb.data_end;
    tmp.loaded = true;
    tmp.input_eof = true;
    tmp.crlf_mode = rb.crlf_mode;
    tmp.terminators = finder;
    tmp.capacity = rb.capacity;
    tmp.reserve = rb.reserve;
    SearchRequest req;
    req.pattern_set = finder.set;
    req.longest = 1;
    req.scan_mode = kScanString;
    req.at_record_start = scan == from;
    MatchRecord m;
    if (!find_next_match(&tmp, &req, &m)) return false;
    if (m.match_length == 0 && m.match_start == from) {
      // An empty terminator at the record start would make empty records
      // for ever: the record ends at the next terminator after it.
      scan = from + 1;
      continue;
    }
    *start = m.match_start;
    *length = m.match_length;
    return true;
  }
  return false;
}

}  // namespace

PatternSet* line_feed_terminators() {
  static PatternSet* set = builtin_terminators("\n", 1);
  return set;
}

PatternSet* crlf_terminators() {
  static PatternSet* set = builtin_terminators("\r\n", 2);
  return set;
}

TerminatorFinder terminator_finder(PatternSet* set) {
  if (!set || set == line_feed_terminators()) return line_feed_finder();
  if (set == crlf_terminators()) return crlf_finder();
  TerminatorFinder f;
  f.kind = TerminatorFinder::Kind::kSearch;
  f.search = search_terminator_set;
  f.set = set;
  return f;
}

}  // namespace vornik
