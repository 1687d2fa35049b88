// Engine type 1: the automaton scanner (see automaton_scan.h).
//
// An attempt is a run of transitions from the start state; its first
// transition pins where the match starts, where a failed attempt resumes and
// in which record it began. The first transition of a state that accepts the
// byte at the scan position is taken, so an attempt never backtracks; a
// failed one resumes one byte after its start. All positions are offsets into
// the record buffer, which may move its data whenever a record is read.
//
// Everything past the plain walk over a state's transitions only avoids
// work whose outcome is known: byte tables per state, skips to the bytes
// that can begin an attempt, marks of failed (state, position) pairs, and,
// when no transition takes the line feed, a byte string every match holds:
// records without it are passed, and attempts that cannot reach its next
// copy are not begun; once failed attempts have walked far in a record, the
// positions of the rest of it that can begin a match are marked by one
// backward pass, and only those are tried, so no record costs more than a
// few walks over it; and for sets such as '.*the.*ing', whose failed
// attempt leaves every later one in its record failing, the rest of the
// record is passed at once. Each leaves matches, tags and the record buffer
// as the plain walk leaves them. The tables are kept in automaton_tables.h,
// the skips and the string in automaton_prefilter.h, what they are read off
// the automaton with in automaton_facts.h, the marks in
// automaton_scan_marks.h and the judgement of failed attempts in
// automaton_record_failure.h; this file only walks.
#include "match/automaton_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "common/ascii_case.h"
#include "input/record_buffer.h"
#include "match/automaton_bytes.h"
#include "match/automaton_facts.h"
#include "match/automaton_prefilter.h"
#include "match/automaton_record_failure.h"
#include "match/automaton_scan_internal.h"
#include "match/automaton_scan_lazy.h"
#include "match/automaton_scan_marks.h"
#include "match/automaton_tables.h"
#include "match/start_filter.h"
#include "platform/byte_kernels.h"
#include "regex/compile.h"
#include "regex/expression_set.h"
#include "regex/syntax_graph.h"

namespace vornik {

namespace {

// The tables, prefilters and byte helpers are the scanner's own parts.
using namespace scan;

bool tables_enabled = true;
// The counters for the tests are per thread: searches run in worker threads
// at once, and a test reads what its own thread's searches did.
thread_local uint64_t records_passed = 0;  // records passed for want of the required text
thread_local uint64_t bytes_walked = 0;    // see attempt_bytes_walked
thread_local uint64_t mark_passes = 0;     // marking passes made
thread_local uint64_t anchored_passed = 0;  // see anchored_records_passed

// Failed attempts may walk this many bytes, and so many times the distance
// the scan has come in the record, before the rest of the record is marked
// (see automaton_scan_marks.h): short records and attempts that fail soon
// never pay for the pass.
constexpr size_t kDefaultWasteSlack = 4096;
constexpr size_t kDefaultWasteFactor = 8;
size_t waste_slack = kDefaultWasteSlack;
size_t waste_factor = kDefaultWasteFactor;

// A set whose matches begin with the start anchor or at bytes this rare in
// text passes records by their first bytes (see pass_to_anchored_record).
constexpr double kAnchoredElsewhereShare = 0.02;

class Scanner {
 public:
  Scanner(RecordBuffer* rb, SearchRequest* q, MatchRecord* m, ExpressionSet* s)
      : r_(rb), q_(q), m_(m), s_(s), cache_(cache_of(s)), fold_(q->ignore_case ? 1 : 0),
        tables_(tables_enabled && cache_->usable), pre_(&cache_->prefilter[fold_]) {}

  MatchRecord* run();

 private:
  bool accepts(const State* st) const {
    return st->expression_number != 0 &&
           (q_->expression_filter == 0 ||
            static_cast<int32_t>(st->expression_number) != q_->expression_filter);
  }
  bool done_at(const State* st) const {
    return accepts(st) && !(q_->longest && !st->transitions.empty());
  }
  bool at_end_test() const {
    if (r_->term_len) return r_->rec_end <= r_->scan_pos && r_->scan_pos < r_->rec_end + r_->term_len;
    return r_->scan_pos == r_->rec_end;
  }
  void clear_pinned() {
    for (size_t& p : r_->pinned) p = kNoPos;
  }
  State* step_state(State* st);
  Row* build_row(State* st) { return tables_ ? scan::build_row(cache_, s_, fold_, st) : nullptr; }
  Row* row(State* st) {
    if (!tables_) return nullptr;
    Row* r = cache_->rows[fold_][st->number - 1];
    return r ? r : build_row(st);
  }
  const StartBytes* start_bytes() { return tables_ ? scan::start_bytes(pre_, s_, fold_ != 0) : nullptr; }
  // The first position in [p, end) that may begin an attempt.
  size_t next_start(size_t p, size_t end, const StartBytes* skip) const {
    return filter_ ? filter_->find(r_->buf, p, end, r_->data_end) : find_start_byte(r_->buf, p, end, skip);
  }
  State* fast_step(State* st);
  bool plain_steps(State*& cur);
  bool quick_attempts(State*& cur);
  enum Next { kDone, kStep, kAfterStep };
  Next after_failure(State*& cur, const StartBytes* skip);
  bool skip_records(const StartBytes* skip);
  const ScanCache::AnchoredStart* anchored_start();
  bool pass_to_anchored_record();
  const ScanCache::AnchoredStart* anchored_ = nullptr;  // set where records are passed so
  bool pass_records_without(const std::string& text);
  // Passes the current record, whose attempts all fail, from position `p`
  // (its end `end`), as the scan would; false at the end of input.
  bool pass_failed_record(size_t p, size_t end);
  bool holds_also_required(int64_t off, int64_t rec_len);
  // The other required texts were found in record `also_record_` (0: none
  // checked) from offset `also_from_`, their first copies no earlier than
  // `also_until_`.
  uint32_t also_record_ = 0;
  int64_t also_from_ = 0, also_until_ = 0;
  State* take_transition(const Transition& t, size_t advance, size_t retry_offset, size_t end);
  State* try_end_anchor(State* st);
  // True once more end anchors were taken at this position than the
  // automaton has states: the scan is going round a loop of them.
  bool end_anchor_loop(const State* st);
  size_t anchor_steps_at_ = kNoPos;
  size_t anchor_steps_ = 0;
  // An attempt that the start state begins with the end anchor of a record
  // without terminator consumes nothing, so it fails back to where it
  // began; trying it there again would fail the same way for ever (a last
  // record without line end, fixed-length records). True when the start
  // state has already been tried so at this position of this record.
  bool end_anchor_tried(const State* st) {
    if (st != s_->start_state() || m_->first_record_number) return false;
    if (end_tried_at_ == r_->scan_pos && end_tried_record_ == r_->record_number) return true;
    end_tried_at_ = r_->scan_pos;
    end_tried_record_ = r_->record_number;
    return false;
  }
  size_t end_tried_at_ = kNoPos;
  uint32_t end_tried_record_ = 0;
  void apply_tags(const Transition& t, size_t offset, size_t advance);
  // With no attempt open in the start state: once failed attempts have
  // walked too far in this record, marks the positions of the rest of it
  // that can begin a match, and moves the scan to the next of them. True
  // when the scan moved.
  bool skip_unmarked() {
    if (!marks_on_ && wasted_ <= waste_limit_) return false;
    return skip_to_mark();
  }
  bool skip_to_mark();
  // A failed attempt of record `record` that began at `began` walked `n` bytes.
  void add_waste(uint32_t record, size_t began, size_t n) {
    if (waste_record_ != record) {
      waste_record_ = record;
      waste_origin_ = stable(began);
      wasted_ = 0;
      waste_limit_ = waste_slack;
    }
    wasted_ += n;
    bytes_walked += n;
  }
  // The marks an earlier search of this record left, when they still hold.
  bool take_kept_marks(uint64_t here);
  void keep_marks();
  uint64_t record_sample(uint64_t from, uint64_t to) const;
  bool marks_hold() const {
    return marks_on_ && marks_record_ == r_->record_number && marks_rec_start_ == stable(r_->rec_start) &&
           marks_to_ == stable(r_->rec_end + r_->term_len);
  }
  // A position that survives the data moving within one search.
  uint64_t stable(size_t pos) const { return r_->bytes_discarded + pos; }
  size_t marked_from(size_t p, size_t end) const {
    const size_t from = static_cast<size_t>(marks_from_ - r_->bytes_discarded);
    if (p < from) p = from;
    return next_mark(cache_->start_marks, from, p, end);
  }
  void abandon(bool rewind);
  void reset_tags();
  const std::string* folded(const Transition& t);
  void settle_on_last_byte();

  RecordBuffer* r_;
  SearchRequest* q_;
  MatchRecord* m_;
  ExpressionSet* s_;
  ScanCache* cache_;
  int fold_;
  bool tables_;
  Prefilter* pre_;
  bool beyond_ = false;  // the scan position lies past the record: no byte to take
  const StartFilter* filter_ = nullptr;  // set only where the start bytes are skipped to
  const RequiredFinder* finder_ = nullptr;  // the search for the required text in use
  bool failure_ends_record_ = false;  // see automaton_record_failure.h
  uint32_t plain_mask_ = 0;
  // What the last search for the required text told, in offsets from the
  // start of record `known_record_` (0: nothing known), which survive the
  // data moving: the first copy at or after `searched_from_` begins at
  // `next_hit_`; or, when that is negative, none begins before
  // `searched_to_`.
  uint32_t known_record_ = 0;
  int64_t searched_from_ = 0;
  int64_t next_hit_ = -1;
  int64_t searched_to_ = 0;
  // Quick attempts begin before `limit_offset_` from the start of record
  // `limit_record_` (0: no limit).
  uint32_t limit_record_ = 0;
  size_t limit_offset_ = 0;
  // Bytes walked by failed attempts in record `waste_record_` since the
  // scan stood at `waste_origin_` (a stable position).
  size_t wasted_ = 0;
  size_t waste_limit_ = waste_slack;  // the waste at which marking is weighed again
  uint32_t waste_record_ = 0;
  uint64_t waste_origin_ = 0;
  // The start marks in cache_->start_marks, made for the record numbered
  // `marks_record_` that begins at `marks_rec_start_` and ends with its
  // terminator at `marks_to_`, from `marks_from_` (stable positions).
  bool marks_on_ = false;
  bool marks_refused_ = false;  // the set is beyond the marking pass
  uint32_t marks_record_ = 0;
  uint64_t marks_rec_start_ = 0, marks_from_ = 0, marks_to_ = 0;
};

// One step through the byte table when the byte alone decides; otherwise
// the full walk over the state's transitions.
inline State* Scanner::fast_step(State* st) {
  Row* r = row(st);
  if (r && !(r->anchors && (q_->at_record_start || q_->at_record_end))) {
    uint16_t idx = r->first[r_->buf[r_->scan_pos]];
    if (idx && idx <= r->first_context)
      return take_transition(st->transitions[idx - 1], 1, 1, r_->scan_pos);
    if (!idx && r->first_context == kNoContext) return nullptr;
  }
  return step_state(st);
}

// Inside an attempt and inside the record's body, runs the transitions that
// only move on: no tags to apply, no acceptance or look-ahead to note.
inline bool Scanner::plain_steps(State*& cur) {
  if (s_->on_demand) return on_demand_steps(r_, q_, m_, s_, cur);
  if (q_->at_record_start || !tables_) return false;
  const uint8_t* buf = r_->buf;
  size_t p = r_->scan_pos;
  const size_t body_end = r_->rec_end;
  const size_t end = r_->rec_end + r_->term_len;
  Row* const* rows = cache_->rows[fold_].data();
  const uint32_t mask = plain_mask_;
  // A longest match goes on through accepting states that have
  // transitions; entering one only notes the match so far, which is done
  // here too (as '.*' does at every byte) when nothing else depends on it.
  const bool note_accepts = q_->longest && q_->expression_filter == 0;
  const uint32_t pass = note_accepts ? (mask & ~uint32_t{kFlagAccepting}) : mask;
  uint32_t noted_state = 0xFFFFFFFFu;  // the last state noted (a loop notes one again and again)
  auto noted = [&](uint32_t e) {
    if (e == kDeadEntry || e == kNoPlain || (e & pass) || !(e & kFlagAccepting)) return false;
    if ((e >> 3) != noted_state) {
      const State* target = cache_->state_of[e >> 3];
      if (target->transitions.empty()) return false;
      m_->sequence_number = static_cast<int32_t>(target->sequence_number);
      m_->expression_number = target->expression_number;
      noted_state = e >> 3;
    }
    if (!q_->look_ahead_passed) r_->pinned[kPinMatchLast] = p;
    return true;
  };
  uint32_t ci = cur->number - 1;
  const uint32_t* dense = cache_->dense[fold_].empty() ? nullptr : cache_->dense[fold_].data();
  const uint32_t* loops = cache_->loop_entry[fold_].empty() ? nullptr : cache_->loop_entry[fold_].data();
  while (p < end) {
    if (dense && p < body_end) {
      // In the body no anchor can match: the dense row alone decides.
      const uint32_t e = dense[(size_t{ci} << 8) | buf[p]];
      if (!(e & mask) || (note_accepts && noted(e))) {
        ci = e >> 3;
        ++p;
        if (loops && loops[ci] == e && p < body_end) {
          // Back in a state that loops on all but one or two bytes: to the
          // next of those, taking the loop (and noting it) on the way.
          const std::array<uint8_t, 2>& x = cache_->loop_exits[fold_][ci];
          const uint8_t* from = buf + p;
          const uint8_t* stop = buf + body_end;
          const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(from, x[0], static_cast<size_t>(stop - from)));
          if (x[1] != x[0]) {
            const uint8_t* limit = hit ? hit : stop;
            const void* other = std::memchr(from, x[1], static_cast<size_t>(limit - from));
            if (other) hit = static_cast<const uint8_t*>(other);
          }
          const size_t next = hit ? static_cast<size_t>(hit - buf) : body_end;
          if (next > p && (e & kFlagAccepting) && !q_->look_ahead_passed) r_->pinned[kPinMatchLast] = next - 1;
          p = next;
        }
        continue;
      }
    }
    const Row* r = rows[ci];
    if (!r) {
      r = build_row(cache_->state_of[ci]);
      if (!r) break;
    }
    if (r->anchors && p >= body_end) break;  // the end anchor may match here
    uint32_t e = r->plain[buf[p]];
    if ((e & mask) && !(note_accepts && noted(e))) break;
    ci = e >> 3;
    ++p;
  }
  if (p == r_->scan_pos) return false;
  r_->scan_pos = p;
  if (p >= body_end) q_->at_record_end = 1;
  cur = cache_->state_of[ci];
  return true;
}

// In the start state with no attempt open, inside the record's body: runs
// whole attempts on local positions as long as they consist of plain
// transitions and fail where no transition accepts the byte, which is what
// most attempts do. It stops where the general loop must take over: an
// attempt that reaches a transition with effects, a matched class or the
// record end is handed over open (pinned as its first transition would have
// pinned it), a start byte that needs the full walk is handed over unopened.
// Returns whether the scan moved.
bool Scanner::quick_attempts(State*& cur) {
  if (s_->on_demand) return on_demand_attempts(r_, q_, m_, s_, cur);
  // An anchored set goes to the next record at the first failure instead.
  if (q_->at_record_start || q_->at_record_end || !tables_ || s_->anchored) return false;
  State* start = cur;
  Row* srow = row(start);
  if (!srow) return false;
  const StartBytes* skip = start_bytes();
  const uint8_t* buf = r_->buf;
  const size_t begin = r_->scan_pos;
  const size_t end = r_->rec_end;
  // An attempt may run on through the terminator, where only the end
  // anchor behaves differently.
  const size_t run_end = r_->rec_end + r_->term_len;
  Row* const* rows = cache_->rows[fold_].data();
  const uint32_t mask = plain_mask_;
  if (cache_->fail_marks.empty()) cache_->fail_marks.assign(kFailMarks, 0);
  if (cache_->mark_base + (run_end - begin) >= kMarkKeyLimit) {
    // The keys would wrap: forget every mark.
    std::fill(cache_->fail_marks.begin(), cache_->fail_marks.end(), 0);
    cache_->mark_base = 1;
  }
  uint64_t* marks = cache_->fail_marks.data();
  const bool can_mark = s_->states.size() < kMarkStates;
  // The first attempt of a call is not marked: most succeed (the call was
  // made where a match may begin), and a failed one only costs the next
  // attempt, which marks, a second walk.
  bool use_marks = false;
  const uint64_t key_base = cache_->mark_base - begin;
  cache_->mark_base += run_end - begin + 1;
  const uint32_t* dense = cache_->dense[fold_].empty() ? nullptr : cache_->dense[fold_].data();
  size_t s = begin;
  const size_t start_end = limit_record_ && limit_record_ == r_->record_number
                               ? std::min(end, r_->rec_start + limit_offset_)
                               : end;
  const bool with_marks = marks_hold();
  const size_t last_position = run_end - 1;  // always tried (see skip_to_mark)
  while (s < start_end) {
    if (filter_) {
      s = filter_->find(buf, s, start_end, r_->data_end);
      if (s >= start_end) break;
    }
    if (with_marks) {
      s = std::min(marked_from(s, last_position), start_end);
      if (s >= start_end) break;
    }
    uint32_t e = srow->plain[buf[s]];
    if (e & mask) {
      if (srow->first[buf[s]] || srow->first_context != kNoContext) break;
      ++s;
      if (skip && !filter_) s = find_start_byte(buf, s, start_end, skip);
      continue;
    }
    size_t p = s + 1;
    uint32_t ci = e >> 3;
    bool failed = false;
    while (p < run_end) {
      if (use_marks) {
        uint64_t& mark = marks[p & (kFailMarks - 1)];
        const uint64_t here = ((key_base + p) << 24) | ci;
        if (mark == here) {
          failed = true;  // an earlier attempt failed from here
          break;
        }
        // Written before the outcome is known: if this attempt is handed
        // over instead of failing, the call ends and its marks are never
        // read again (the next call has other keys). Only the attempt's
        // first stretch is marked: the attempts that follow meet those
        // positions first, and a long run must not overwrite them with its
        // far end (a run of a loop over a long record would be walked again
        // by every attempt begun inside it).
        if (p - s < kFailMarks) mark = here;
      }
      if (dense && p < end) {
        // In the body no anchor can match: the dense row alone decides.
        const uint32_t e2 = dense[(size_t{ci} << 8) | buf[p]];
        if (!(e2 & mask)) {
          ci = e2 >> 3;
          ++p;
          continue;
        }
        if (e2 == kDeadEntry) {
          failed = true;
          break;
        }
      }
      const Row* r = rows[ci];
      if (!r) {
        r = build_row(cache_->state_of[ci]);
        if (!r) break;
      }
      if (r->anchors && p >= end) break;
      uint32_t e2 = r->plain[buf[p]];
      if (e2 & mask) {
        failed = !r->first[buf[p]] && r->first_context == kNoContext;
        break;
      }
      ci = e2 >> 3;
      ++p;
    }
    if (failed) {
      add_waste(r_->record_number, s, p - s);
      if (failure_ends_record_) {
        // Every attempt begun later in the record fails as this one did.
        s = std::max(s + 1, end);
        continue;
      }
      if (!with_marks && wasted_ > waste_limit_) {
        // Let the general loop weigh marking the rest of the record.
        r_->scan_pos = s + 1;
        return true;
      }
      ++s;  // the attempt is abandoned: retry one byte after its start
      const bool marked = use_marks;
      use_marks = can_mark;
      // The attempts that land in a failed run at once fail too: in a run
      // of letters under '[a-z]+...' that is every following attempt.
      while (marked && s < start_end) {
        uint32_t e0 = srow->plain[buf[s]];
        if ((e0 & mask) || marks[(s + 1) & (kFailMarks - 1)] != (((key_base + s + 1) << 24) | (e0 >> 3)))
          break;
        ++s;
      }
      continue;
    }
    // Hand the open attempt over.
    m_->first_record_number = r_->record_number;
    r_->pinned[kPinMatchStart] = s;
    r_->pinned[kPinRetryPos] = s + 1;
    r_->pinned[kPinMatchRecStart] = r_->rec_start;
    r_->scan_pos = p;
    if (p >= end) q_->at_record_end = 1;
    cur = cache_->state_of[ci];
    return true;
  }
  r_->scan_pos = s;
  return s != begin;
}

bool Scanner::skip_to_mark() {
  const size_t to = r_->rec_end + r_->term_len;
  const size_t p = r_->scan_pos;
  if (p >= to || p < r_->rec_start) return false;
  const uint64_t here = stable(p);
  if ((!marks_hold() || here < marks_from_) && !take_kept_marks(here)) {
    marks_on_ = false;
    // Nothing walked in this record yet.
    if (waste_record_ != r_->record_number || here < waste_origin_) return false;
    const size_t budget = waste_slack + waste_factor * static_cast<size_t>(here - waste_origin_);
    if (marks_refused_ || wasted_ <= budget) {
      waste_limit_ = marks_refused_ ? ~size_t{0} : budget;
      return false;
    }
    MarkRegion region;
    region.buf = r_->buf;
    region.from = p;
    region.rec_start = r_->rec_start;
    region.body_end = r_->rec_end;
    region.to = to;
    // Past the region an attempt fails, but for the end anchor of a record
    // without terminator; in buffer operation it may run on into the next
    // record, unless the input ends with this one (where an empty record
    // may still follow, in which only an end anchor can be taken). A string
    // search ends with the first attempt that reaches the string's end, so
    // such an attempt is no failure to pass over.
    const bool last = r_->input_eof && to == r_->data_end;
    region.end = q_->scan_mode == kScanString || (q_->scan_mode == kScanBuffer && !last) ? RegionEnd::kMayGoOn
                 : r_->term_len == 0 || last ? RegionEnd::kEndAnchor
                                             : RegionEnd::kFails;
    if (!mark_starts(cache_, s_, fold_, q_->expression_filter, region, &cache_->start_marks)) {
      marks_refused_ = true;
      waste_limit_ = ~size_t{0};
      return false;
    }
    bytes_walked += to - p;
    ++mark_passes;
    cache_->kept.ok = false;
    marks_on_ = true;
    marks_record_ = r_->record_number;
    marks_rec_start_ = stable(r_->rec_start);
    marks_from_ = here;
    marks_to_ = stable(to);
  }
  // The last position is always tried: how its attempt fails decides
  // whether the start state's end anchor is tried after the record.
  const size_t q = std::min(marked_from(p, to), to - 1);
  if (q <= p) return false;
  r_->scan_pos = q;
  q_->at_record_start = 0;
  q_->at_record_end = at_end_test() ? 1 : 0;
  return true;
}

uint64_t Scanner::record_sample(uint64_t from, uint64_t to) const {
  uint64_t h = 0xCBF29CE484222325ull;
  const uint64_t span = to - from;
  for (uint64_t i = 0; i < 32 && span; ++i) {
    const size_t at = static_cast<size_t>(from + span * i / 32 - r_->bytes_discarded);
    h = (h ^ r_->buf[at]) * 0x100000001B3ull;
  }
  return h;
}

bool Scanner::take_kept_marks(uint64_t here) {
  const ScanCache::KeptMarks& k = cache_->kept;
  if (!k.ok || k.buffer != r_ || k.input != r_->input || !r_->input || k.record != r_->record_number ||
      k.mode != fold_ || k.filter != q_->expression_filter || k.scan_mode != q_->scan_mode ||
      k.rec_start != stable(r_->rec_start) || k.to != stable(r_->rec_end + r_->term_len) ||
      here < k.valid_from || here < k.from || k.sample != record_sample(k.from, k.to))
    return false;
  marks_on_ = true;
  marks_record_ = k.record;
  marks_rec_start_ = k.rec_start;
  marks_from_ = k.from;
  marks_to_ = k.to;
  return true;
}

// Called with the match found (or none): the marks serve a search that
// resumes after it.
void Scanner::keep_marks() {
  ScanCache::KeptMarks& k = cache_->kept;
  if (!marks_on_ || q_->scan_mode == kScanString || !r_->input || !m_->sequence_number) {
    if (marks_on_) k.ok = false;
    return;
  }
  k.ok = true;
  k.buffer = r_;
  k.input = r_->input;
  k.record = marks_record_;
  k.mode = fold_;
  k.filter = q_->expression_filter;
  k.scan_mode = q_->scan_mode;
  k.rec_start = marks_rec_start_;
  k.to = marks_to_;
  k.from = marks_from_;
  k.valid_from = stable(r_->pinned[kPinMatchStart]) + (r_->pinned[kPinMatchLast] - r_->pinned[kPinMatchStart] + 1);
  k.sample = record_sample(k.from, k.to);
}

void Scanner::reset_tags() {
  if (s_->has_tag_tables && cache_->masks_dirty) {
    for (TagTable& t : s_->tag_tables) std::memset(t.level_masks, 0, sizeof t.level_masks);
    cache_->masks_dirty = false;
  }
  q_->tags_wanted = (q_->tags_wanted && s_->tags_used) ? 1 : 0;
  q_->tag_tables = s_->has_tag_tables && !s_->tag_tables.empty() ? s_->tag_tables.data() : nullptr;
  if (!q_->tag_tables) q_->tags_wanted = 0;
}

const std::string* Scanner::folded(const Transition& t) { return folded_class_text(s_, t); }

State* Scanner::take_transition(const Transition& t, size_t advance, size_t retry_offset, size_t end) {
  State* target = t.target;
  if (target->look_ahead) {
    q_->look_ahead_passed = 1;
    r_->pinned[kPinMatchLast] = end;
  }
  if (accepts(target)) {
    m_->sequence_number = static_cast<int32_t>(target->sequence_number);
    m_->expression_number = target->expression_number;
    if (!q_->look_ahead_passed) r_->pinned[kPinMatchLast] = end;
  }
  if (!m_->first_record_number) {
    m_->first_record_number = r_->record_number;
    r_->pinned[kPinMatchStart] = r_->scan_pos;
    r_->pinned[kPinRetryPos] = r_->scan_pos + retry_offset;
    r_->pinned[kPinMatchRecStart] = r_->rec_start;
  }
  if (q_->tags_wanted) apply_tags(t, r_->scan_pos - r_->pinned[kPinMatchStart], advance);
  r_->scan_pos += advance;
  // Last: making room in the cache of a set built on demand rebuilds the
  // transitions `t` belongs to.
  if (s_->on_demand) target = enter_on_demand(s_, target);
  return target;
}

State* Scanner::step_state(State* st) {
  const uint8_t b = r_->buf[r_->scan_pos];
  const bool fold = q_->ignore_case != 0;
  const uint8_t lb = fold ? ascii_lower(b) : b;
  for (const Transition& t : st->transitions) {
    if (beyond_ && t.kind != kNodeStartAnchor && t.kind != kNodeEndAnchor) continue;
    switch (t.kind) {
      case kNodeStartAnchor:
        if (q_->at_record_start) return take_transition(t, 0, 0, r_->scan_pos);
        break;
      case kNodeAny:
        if (b != '\n') return take_transition(t, 1, 1, r_->scan_pos);
        break;
      case kNodeEndAnchor:
        // An end anchor consumes nothing, and the scan stays at the record
        // end while it is taken: one that leads back to its own state (as in
        // '($)*'), or round a longer loop of end anchors, would be taken for
        // ever. Such a step adds nothing to the match, so it is passed over.
        if (q_->at_record_end && t.target != st && !end_anchor_loop(st))
          return take_transition(t, 0, 1, r_->scan_pos - 1);
        break;
      case kNodeLiteral:
        if (b == t.literal || (fold && lb == ascii_lower(t.literal))) return take_transition(t, 1, 1, r_->scan_pos);
        break;
      case kNodeClass:
        if (b && contains(fold ? folded(t) : t.class_text, lb)) return take_transition(t, 1, 1, r_->scan_pos);
        break;
      case kNodeNegatedClass:
        if (b && !contains(fold ? folded(t) : t.class_text, lb)) return take_transition(t, 1, 1, r_->scan_pos);
        break;
      case kNodeMatchedClass: {
        const std::string* text = fold ? folded(t) : t.class_text;
        int32_t i = q_->matched_class_index;
        if (i != 0) {
          q_->matched_class_index = 0;
          // A split-off piece's text holds 0 for the bytes it leaves to
          // others, a byte no matched class takes.
          if (b && text && static_cast<size_t>(i) <= text->size() &&
              static_cast<uint8_t>((*text)[static_cast<size_t>(i) - 1]) == lb)
            return take_transition(t, 1, 1, r_->scan_pos);
        } else if (b && text) {
          const void* hit = text->empty() ? nullptr : std::memchr(text->data(), lb, text->size());
          if (hit) {
            q_->matched_class_index =
                static_cast<int32_t>(static_cast<const char*>(hit) - text->data()) + 1;
            return take_transition(t, 1, 1, r_->scan_pos);
          }
        }
        break;
      }
      default:
        break;
    }
  }
  return nullptr;
}

bool Scanner::end_anchor_loop(const State* st) {
  (void)st;
  if (anchor_steps_at_ != r_->scan_pos) {
    anchor_steps_at_ = r_->scan_pos;
    anchor_steps_ = 0;
  }
  return ++anchor_steps_ > (s_->on_demand ? s_->on_demand->most_states() : s_->states.size());
}

State* Scanner::try_end_anchor(State* st) {
  for (const Transition& t : st->transitions)
    if (t.kind == kNodeEndAnchor) return take_transition(t, 0, 0, r_->scan_pos - 1);
  return nullptr;
}

void Scanner::apply_tags(const Transition& t, size_t offset, size_t advance) {
  TagTable* tables = q_->tag_tables;
  auto table_of = [&](const TagList* list, const uint8_t*& codes) -> TagTable* {
    const uint8_t* p = list->data();
    uint32_t index = 0;
    for (uint8_t i = 0; i < p[0]; ++i) index = (index << 8) | p[1 + i];
    codes = p + 1 + p[0];
    if (index >= s_->tag_tables.size()) return nullptr;
    return &tables[index];
  };
  auto entry_of = [](TagTable* table, uint8_t code) -> TagEntry* {
    for (TagEntry& e : table->entries)
      if (e.code == code) return &e;
    return nullptr;
  };
  for (const TagList* list : t.start_tags) {
    const uint8_t* codes;
    TagTable* table = table_of(list, codes);
    if (!table) continue;
    for (; *codes; ++codes) {
      uint32_t level = *codes / 32, count = *codes % 32;
      if (level < 1 || level > 7 || count < 1) continue;
      uint32_t bit = 1u << (count - 1);
      if (table->level_masks[level - 1] & bit) continue;
      table->level_masks[level - 1] |= bit;
      cache_->masks_dirty = true;
      m_->tags_captured = 1;
      if (TagEntry* e = entry_of(table, *codes)) {
        e->start_offset = static_cast<uint32_t>(offset);
        e->length = 0;
      }
    }
  }
  auto end_lists = [&](const std::vector<const TagList*>& lists, size_t at) {
    for (const TagList* list : lists) {
      const uint8_t* codes;
      TagTable* table = table_of(list, codes);
      if (!table) continue;
      for (; *codes; ++codes) {
        uint32_t level = *codes / 32, count = *codes % 32;
        if (level < 1 || level > 7 || count < 1) continue;
        uint32_t& mask = table->level_masks[level - 1];
        mask &= (1u << count) - 1;  // later tags of the level are dropped
        if (mask & (1u << (count - 1)))
          if (TagEntry* e = entry_of(table, *codes))
            e->length = static_cast<uint32_t>(at - e->start_offset);
      }
    }
  };
  end_lists(t.end_tags, offset);
  end_lists(t.follow_end_tags, offset + advance);
}

void Scanner::abandon(bool rewind) {
  const size_t began = r_->pinned[kPinMatchStart];
  if (began != kNoPos && r_->scan_pos > began) add_waste(m_->first_record_number, began, r_->scan_pos - began);
  // A loop of end anchors is one attempt's: the next starts its count anew.
  anchor_steps_at_ = kNoPos;
  if (q_->tags_wanted && m_->tags_captured) {
    reset_tags();
    m_->tags_captured = 0;
  }
  r_->scan_pos = r_->pinned[kPinRetryPos];
  // The attempt may have run on into later records, or the input may have
  // ended (which leaves the record at the data end): make the attempt's
  // first record current again.
  if (rewind && q_->scan_mode == kScanBuffer &&
      (r_->record_number != m_->first_record_number ||
       r_->rec_start != r_->pinned[kPinMatchRecStart])) {
    r_->record_number = m_->first_record_number;
    r_->rec_start = r_->rec_end = r_->pinned[kPinMatchRecStart];
    r_->term_len = 0;
    delimit_again(r_);
    r_->at_eof = false;
  }
  clear_pinned();
  m_->first_record_number = 0;
  q_->matched_class_index = 0;
  q_->look_ahead_passed = 0;
  q_->at_record_end = at_end_test() ? 1 : 0;
}

// Makes the record that holds the match's last byte current (for an empty
// match the one in which it begins), after the scan read ahead beyond it.
void Scanner::settle_on_last_byte() {
  size_t match_start = r_->pinned[kPinMatchStart];
  size_t last = m_->match_length ? match_start + m_->match_length - 1 : match_start;
  if (last >= r_->rec_start && last < r_->rec_end + r_->term_len) return;
  r_->record_number = m_->first_record_number;
  r_->rec_start = r_->rec_end = r_->pinned[kPinMatchRecStart];
  r_->term_len = 0;
  delimit_again(r_);
  while (last >= r_->rec_end + r_->term_len && r_->term_len != 0) {
    r_->rec_start = r_->rec_end = r_->rec_end + r_->term_len;
    r_->term_len = 0;
    delimit_again(r_);
    ++r_->record_number;
  }
  r_->at_eof = false;
  r_->scan_pos = m_->match_length ? last + 1 : match_start;
}

const ScanCache::AnchoredStart* Scanner::anchored_start() {
  ScanCache::AnchoredStart& a = cache_->anchored_start[fold_];
  if (!a.known) {
    a.known = true;
    StartAnchorBytes bytes;
    a.usable = find_start_anchor_bytes(s_, fold_ != 0, &bytes);
    a.first = bytes.after_anchor;
    a.other = bytes.elsewhere;
    double share = 0;
    for (unsigned b = 0; b < 256; ++b) {
      if (!a.other[b]) continue;
      a.elsewhere = true;
      share += byte_share(static_cast<uint8_t>(b));
    }
    // Where matches also begin at frequent bytes, the start-byte skips of
    // the record's body serve better.
    if (a.elsewhere && share > kAnchoredElsewhereShare) a.usable = false;
    if (a.usable && !a.elsewhere) {
      ByteSet line_feed{};
      line_feed['\n'] = true;
      a.filter.build({line_feed, a.first});
    }
  }
  return a.usable ? &a : nullptr;
}

// In the start state of a set that takes the start anchor, over line-feed
// records, with no attempt open: a record whose first byte the state after
// the anchor cannot take holds no match that begins with the anchor, and
// neither does the rest of a record the scan stands inside (no start anchor
// matches there); a match that begins without it begins at one of the
// other start bytes. Passes the positions that begin no match as the scan
// would pass them one by one after their failed attempts, all of the
// buffered data searched at once. The last records of the buffered data are
// left to the record-by-record path, which knows where the scan stands
// when the input ends there. Returns false at the end of input.
bool Scanner::pass_to_anchored_record() {
  const uint8_t* buf = r_->buf;
  const size_t end = r_->rec_end + r_->term_len;
  const size_t p = r_->scan_pos;
  const size_t data_end = r_->data_end;
  if (p < r_->rec_start || p >= end) return true;
  const bool* first = anchored_->first.data();
  const bool* other = anchored_->other.data();
  if (q_->at_record_start && p == r_->rec_start && first[buf[p]]) return true;
  if (other[buf[p]]) return true;
  if (r_->term_len == 0 || buf[end - 1] != '\n' || end >= data_end) return true;
  size_t target = data_end;
  if (!anchored_->elsewhere) {
    // The line feed that ends this record may precede the next that can.
    const size_t hit = anchored_->filter.find(buf, end - 1, data_end, data_end);
    if (hit + 1 < data_end) target = hit + 1;
  } else {
    size_t q = p + 1;
    while (q < data_end && !(other[buf[q]] || (buf[q - 1] == '\n' && first[buf[q]]))) ++q;
    target = q;
  }
  const bool found = target < data_end;
  if (!found) {
    // None in the buffered data: on to the start of its last complete
    // record, which the record-by-record path then fails.
    const uint8_t* last_lf = find_last_byte(buf + end, data_end - end, '\n');
    if (!last_lf) return true;
    const size_t l = static_cast<size_t>(last_lf - buf);
    const uint8_t* prev = l > end ? find_last_byte(buf + end, l - end, '\n') : nullptr;
    target = prev ? static_cast<size_t>(prev - buf) + 1 : end;
    if (target <= end) return true;
  }
  r_->scan_pos = target;
  if (target >= end) {
    const uint32_t before = r_->record_number;
    const bool more = advance_to_scan_pos(r_);
    anchored_passed += r_->record_number - before;
    if (!more) return false;
  }
  // Only a start byte of its own stops the search inside a record; else
  // the scan stands at a record's start.
  if (!found) r_->scan_pos = r_->rec_start;
  q_->at_record_start = r_->scan_pos == r_->rec_start;
  q_->at_record_end = at_end_test();
  return true;
}

// No transition accepts the byte at the scan position: a recorded match is
// the result; an open attempt is abandoned and retried at its retry
// position; otherwise the scan moves on by one byte (and over the bytes that
// cannot begin an attempt). Anchored sets go on at the next record start.
// With no attempt open and a start state without anchors, the start state
// fails at every byte that cannot begin an attempt, wherever it lies: finds
// the next byte that can, in the buffered data and in data still to be read,
// and makes its record current, passing the records before it one by one as
// the scan would. Returns false at the end of input.
bool Scanner::skip_records(const StartBytes* skip) {
  for (;;) {
    size_t p = r_->scan_pos;
    const size_t end = r_->data_end;
    p = p < end ? next_start(p, end, skip) : end;
    const bool found = p < end;
    r_->scan_pos = p;  // kept and moved by the record buffer when it reads
    if (!advance_to_scan_pos(r_)) return false;
    if (found) break;
  }
  q_->at_record_start = r_->scan_pos == r_->rec_start;
  q_->at_record_end = at_end_test();
  return true;
}


// With no attempt open and nothing recorded, in the start state: a record
// that ends in a line feed and holds no copy of the required text from the
// scan position on cannot hold a match, as no transition takes the line
// feed and so every attempt begun in it fails inside it. Each such record is
// passed as the scan would pass it once all its attempts had failed: the
// next record made current, the scan at its start. One search over the buffered data serves the records it spans.
// Returns false at the end of input.
bool Scanner::pass_records_without(const std::string& text) {
  const int64_t len = static_cast<int64_t>(text.size());
  for (;;) {
    const size_t end = r_->rec_end + r_->term_len;
    const size_t p = r_->scan_pos;
    if (r_->term_len == 0 || p >= end || p < r_->rec_start || r_->buf[end - 1] != '\n') return true;
    const int64_t off = static_cast<int64_t>(p - r_->rec_start);
    const int64_t rec_len = static_cast<int64_t>(end - r_->rec_start);
    const bool known = known_record_ == r_->record_number && searched_from_ <= off &&
                       (next_hit_ >= 0 ? next_hit_ >= off : searched_to_ > rec_len - len);
    if (!known) {
      const uint8_t* from = r_->buf + p;
      const size_t span = r_->data_end - p;
      const uint8_t* hit = finder_->find(from, span);
      known_record_ = r_->record_number;
      searched_from_ = off;
      next_hit_ = hit ? hit - (r_->buf + r_->rec_start) : -1;
      searched_to_ = static_cast<int64_t>(r_->data_end - r_->rec_start) - len + 1;
    }
    if (next_hit_ >= 0 && next_hit_ + len <= rec_len && !holds_also_required(off, rec_len)) {
      // The record holds the text but lacks another that every match
      // holds: it is passed like a record without the text (what the
      // search told about later records is not kept: it stopped here).
      known_record_ = 0;
      if (!pass_failed_record(p, end)) return false;
      continue;
    }
    if (next_hit_ >= 0 && next_hit_ + len <= rec_len) {
      // An attempt takes at most `lead` bytes before the copy it holds, so
      // the attempts that begin further before the first copy all fail
      // inside the record (the scan stands after them as after a failed
      // attempt: not at the record start).
      // Nor can one begin before a byte it cannot take on its way there.
      const int64_t lead = pre_->required_lead;
      int64_t from = lead >= 0 ? std::max(off, next_hit_ - lead) : off;
      if (!s_->anchored) {
        const bool* takes = pre_->lead_bytes;
        const uint8_t* rec = r_->buf + r_->rec_start;
        int64_t y = next_hit_;
        while (y > from && takes[rec[y - 1]]) --y;
        from = y;
      }
      if (!s_->anchored && from > off) {
        r_->scan_pos = r_->rec_start + static_cast<size_t>(from);
        q_->at_record_start = 0;
        q_->at_record_end = at_end_test();
        ++records_passed;
      }
      // Attempts that begin after this copy need a later one: the quick
      // attempts stop there for another search, but not before a stretch
      // that pays for the search (a frequent text has a copy every few
      // bytes).
      // The stretch grows while copies keep turning up right where the
      // search begins (a text found everywhere tells nothing, and each new
      // run of quick attempts forgets what the last one learnt), and
      // shrinks back when they are far apart.
      // But where every match begins with one of a set of texts, no other
      // position can begin one: the set's search passes them faster than
      // attempts that each walk the automaton (with many texts, nearly
      // every byte begins one of those).
      int64_t& stretch = cache_->quick_stretch;
      if (next_hit_ - off < stretch) stretch = std::min<int64_t>(stretch * 2, kMaxQuickStretch);
      else if (stretch > kQuickStretch) stretch /= 2;
      const bool copies_only = lead == 0 && pre_->required_finder.is_set();
      limit_record_ = r_->record_number;
      limit_offset_ = static_cast<size_t>(copies_only ? next_hit_ + 1
                                                      : std::max(next_hit_ + 1, std::max(from, off) + stretch));
      return true;
    }
    if (next_hit_ < 0 || next_hit_ >= rec_len) {
      // No copy before a later record: every record up to the one that
      // holds the next copy (or up to the end of the buffered data) is
      // passed at once, the records counted as the advance counts them.
      // The last complete record of the buffered data is left to the
      // record-by-record path below, which knows where the scan stands when
      // the input ends there.
      // Without a copy, only what the search covered is known to hold none.
      size_t target = next_hit_ >= 0 ? r_->rec_start + static_cast<size_t>(next_hit_)
                                     : searched_to_ > 0 ? std::min(r_->data_end, r_->rec_start + static_cast<size_t>(searched_to_))
                                                        : end;
      const uint8_t* base = r_->buf;
      const uint8_t* last_lf = r_->data_end > end ? find_last_byte(base + end, r_->data_end - end, '\n') : nullptr;
      size_t last_start = end;
      if (last_lf) {
        const size_t l = static_cast<size_t>(last_lf - base);
        const uint8_t* prev = l > end ? find_last_byte(base + end, l - end, '\n') : nullptr;
        last_start = prev ? static_cast<size_t>(prev - base) + 1 : end;
      }
      target = std::min(target, last_start);
      if (target > end) {
        const uint32_t before = r_->record_number;
        r_->scan_pos = target;
        const bool more = advance_to_scan_pos(r_);
        records_passed += r_->record_number - before;
        if (!more) return false;
        r_->scan_pos = r_->rec_start;
        q_->at_record_start = 1;
        q_->at_record_end = at_end_test();
        known_record_ = 0;
        continue;
      }
    }
    // Carry what the search told into the next record's offsets.
    searched_from_ = 0;
    searched_to_ -= rec_len;
    if (next_hit_ >= 0) next_hit_ = next_hit_ >= rec_len ? next_hit_ - rec_len : -1;
    known_record_ = next_hit_ >= 0 || searched_to_ > 0 ? r_->record_number + 1 : 0;
    if (!pass_failed_record(p, end)) return false;
  }
}

bool Scanner::pass_failed_record(size_t p, size_t end) {
  // An anchored set leaves a record where its start state failed: at the
  // start after an attempt from there, else one byte after the position.
  r_->scan_pos = !s_->anchored ? end : p == r_->rec_start ? p : p + 1;
  ++records_passed;
  if (!next_record(r_)) return false;
  r_->scan_pos = r_->rec_start;
  q_->at_record_start = 1;
  q_->at_record_end = at_end_test();
  return true;
}

// Whether the current record holds, from offset `off` on, a copy of every
// other text that each match holds (a match begun there lies in the rest of
// the record, since no transition takes the line feed).
bool Scanner::holds_also_required(int64_t off, int64_t rec_len) {
  const std::vector<PairFinder>& also = pre_->also_required;
  if (also.empty()) return true;
  if (also_record_ == r_->record_number && also_from_ <= off && off <= also_until_) return true;
  const uint8_t* rec = r_->buf + r_->rec_start;
  int64_t until = rec_len;
  for (const PairFinder& f : also) {
    const uint8_t* hit = f.find(rec + off, static_cast<size_t>(rec_len - off));
    if (!hit) return false;
    until = std::min<int64_t>(until, hit - rec);
  }
  also_record_ = r_->record_number;
  also_from_ = off;
  also_until_ = until;
  return true;
}

Scanner::Next Scanner::after_failure(State*& cur, const StartBytes* skip) {
  if (m_->sequence_number) return kDone;
  if (m_->first_record_number) {
    const uint32_t record = m_->first_record_number;
    abandon(true);
    // Every attempt begun later in the record fails as this one did.
    if (failure_ends_record_ && r_->record_number == record && r_->scan_pos < r_->rec_end)
      r_->scan_pos = r_->rec_end;
  } else {
    ++r_->scan_pos;
    if (skip && skip->anchorless && q_->scan_mode != kScanString) {
      cur = s_->start_state();
      return skip_records(skip) ? kStep : kDone;
    }
    if (skip && !q_->at_record_end && r_->scan_pos < r_->rec_end)
      r_->scan_pos = next_start(r_->scan_pos, r_->rec_end, skip);
  }
  cur = s_->start_state();
  if (!s_->anchored) return kAfterStep;
  if (q_->scan_mode == kScanString) return kDone;
  if (!next_record(r_)) return kDone;
  r_->scan_pos = r_->rec_start;
  q_->at_record_start = 1;
  q_->at_record_end = r_->rec_end == r_->scan_pos;
  return kStep;
}

MatchRecord* Scanner::run() {
  State* start = s_->start_state();
  State* cur = start;
  clear_pinned();
  *m_ = MatchRecord();
  reset_tags();
  q_->at_record_start = r_->scan_pos == r_->rec_start && !q_->resumes_after_match;
  q_->at_record_end = at_end_test();
  q_->look_ahead_passed = 0;
  q_->matched_class_index = 0;
  const uint32_t mode = q_->scan_mode;
  if (!start) return nullptr;

  plain_mask_ = kFlagLookAhead | kFlagAccepting | (q_->tags_wanted ? uint32_t{kFlagTags} : 0u);
  const StartBytes* skip = s_->anchored ? nullptr : start_bytes();
  // The pass over the data chosen for the set, once (see automaton_prefilter.h).
  const Prefilter* chosen =
      tables_ && mode != kScanString
          ? &choose_prefilter(pre_, s_, fold_ != 0, r_->buf + r_->scan_pos,
                              r_->data_end > r_->scan_pos ? r_->data_end - r_->scan_pos : 0)
          : nullptr;
  filter_ = chosen ? chosen->use_filter : nullptr;
  const std::string* required = chosen ? chosen->use_required : nullptr;
  finder_ = &pre_->required_finder;
  // Records that end with a line feed alone: the copy a match holds then
  // comes just before it.
  if (required && !chosen->required_at_end.empty() && r_->terminators.kind == TerminatorFinder::Kind::kLineFeed) {
    required = &chosen->required_at_end;
    finder_ = &pre_->end_finder;
  }

  // Judged once per set, case mode and filter; asked at every search.
  // Fixed-length records may hold line feeds in their bodies, where an
  // attempt stops without the rest of the record being ruled out.
  failure_ends_record_ = tables_ && mode != kScanString && r_->terminators.kind == TerminatorFinder::Kind::kLineFeed &&
                         r_->fixed_length == 0 &&
                         (pre_->failure_known && pre_->failure_filter == q_->expression_filter
                              ? pre_->failure_ends_record
                              : failure_ends_record(cache_, s_, fold_, q_->expression_filter));

  if (cache_->kept.ok && tables_ && !s_->anchored) take_kept_marks(stable(r_->scan_pos));
  anchored_ = tables_ && mode != kScanString && !r_->fixed_length &&
                      r_->terminators.kind == TerminatorFinder::Kind::kLineFeed
                  ? anchored_start()
                  : nullptr;
  // Beside the other passes over the data only where matches all begin
  // with the anchor.
  if (anchored_ && anchored_->elsewhere && (filter_ || required)) anchored_ = nullptr;

  bool stepped = false;  // the input ended inside an attempt that was abandoned
  // A search that starts past the record and its terminator (an empty
  // string, a record without terminator scanned from its end) may take an
  // anchor there, but never the zero byte that follows the data.
  beyond_ = r_->scan_pos >= r_->rec_end + r_->term_len;
  for (;;) {
    if (required && !stepped && !beyond_ && cur == start && !m_->first_record_number &&
        !m_->sequence_number && !pass_records_without(*required))
      break;
    if (anchored_ && !stepped && !beyond_ && cur == start && !m_->first_record_number && !m_->sequence_number &&
        !pass_to_anchored_record())
      break;
    if (stepped) {
      stepped = false;
    } else if (cur == start && tables_ && !s_->anchored && !beyond_ && !m_->first_record_number &&
               !m_->sequence_number && skip_unmarked()) {
      // Every position passed begins only attempts that fail.
    } else if (m_->first_record_number ? plain_steps(cur) : (cur == start && quick_attempts(cur))) {
      // Only plain transitions were taken and failed attempts passed over:
      // nothing accepts, nothing is done.
    } else if (State* next = beyond_ ? step_state(cur) : fast_step(cur)) {
      beyond_ = false;
      cur = next;
      if (done_at(cur)) break;
    } else {
      beyond_ = false;
      Next n = after_failure(cur, skip);
      if (n == kDone) break;
      if (n == kStep) continue;
    }
    q_->at_record_start = 0;
    if (r_->scan_pos == r_->rec_end) q_->at_record_end = 1;
    if (r_->scan_pos < r_->rec_end + r_->term_len) continue;
    if (r_->term_len == 0 && !end_anchor_tried(cur)) {
      if (State* e = try_end_anchor(cur)) {
        cur = e;
        if (done_at(cur)) break;
      }
    }
    if (mode == kScanString) break;
    if (mode == kScanRecord) {
      if (m_->sequence_number) break;
      if (m_->first_record_number) {
        abandon(false);
        m_->expression_number = 0;
        m_->sequence_number = 0;
        cur = start;
        if (r_->scan_pos < r_->rec_end + r_->term_len) continue;
      }
      if (!next_record(r_)) break;
      r_->scan_pos = r_->rec_start;
      q_->at_record_start = 1;
      q_->at_record_end = r_->rec_end == r_->scan_pos;
      continue;
    }
    // Buffer operation: an attempt in progress runs on into the next record.
    if (!next_record(r_)) {
      if (m_->sequence_number || !m_->first_record_number) break;
      // The input ended inside an attempt: it fails like any other, and the
      // scan retries one byte after its start.
      Next n = after_failure(cur, skip);
      if (n == kDone) break;
      stepped = n == kAfterStep;
      continue;
    }
    if (!m_->first_record_number) q_->at_record_start = 1;
    q_->at_record_end = at_end_test();
  }

  keep_marks();
  if (!m_->sequence_number) return nullptr;
  if (r_->scan_pos > r_->pinned[kPinMatchStart]) bytes_walked += r_->scan_pos - r_->pinned[kPinMatchStart];
  m_->record_start = r_->pinned[kPinMatchRecStart];
  m_->match_start = r_->pinned[kPinMatchStart];
  m_->match_index = static_cast<int64_t>(m_->match_start) - static_cast<int64_t>(m_->record_start);
  m_->match_length = r_->pinned[kPinMatchLast] - m_->match_start + 1;
  if (q_->tags_wanted && m_->tags_captured &&
      static_cast<size_t>(m_->sequence_number) <= s_->tag_tables.size())
    m_->tag_table = &s_->tag_tables[static_cast<size_t>(m_->sequence_number) - 1];
  if (mode == kScanBuffer) settle_on_last_byte();
  return m_;
}

}  // namespace

void set_scan_tables(bool enabled) { tables_enabled = enabled; }

uint64_t records_passed_for_text() { return records_passed; }

uint64_t attempt_bytes_walked() { return bytes_walked; }

uint64_t start_mark_passes() { return mark_passes; }

uint64_t anchored_records_passed() { return anchored_passed; }

void set_start_marks_threshold(size_t slack, size_t factor) {
  waste_slack = slack == ~size_t{0} ? kDefaultWasteSlack : slack;
  waste_factor = slack == ~size_t{0} ? kDefaultWasteFactor : factor;
}



MatchRecord* scan_automaton(RecordBuffer* rb, SearchRequest* request, MatchRecord* match) {
  ExpressionSet* set = request->pattern_set ? request->pattern_set->expression_set : nullptr;
  if (!set) return nullptr;
  if (request->ignore_case)
    if (ExpressionSet* folded = folded_expression_set(set)) set = folded;
  Scanner scanner(rb, request, match, set);
  return scanner.run();
}

}  // namespace vornik
