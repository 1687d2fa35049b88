// Record buffer operations (see record_buffer.h).
//
// Beyond the classic design, the buffer never drops data: standard input is
// refilled like any file, a record or a match longer than the capacity makes
// the buffer grow, and a read boundary never hides a terminator or a match.
#include "input/record_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/ascii_case.h"
#include "platform/byte_kernels.h"
#include "platform/line_feed_search.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace vornik {

extern const size_t kFileBufferCapacity;
extern const size_t kFileBufferReserve;

namespace {

// Zeroed memory on a cache-line boundary: the system copies a read into it
// much faster when the destination is aligned, and a scan file's first
// read lands at its start.
void* allocate_or_die(size_t n) {
  constexpr size_t kAlignment = 64;
  void* p = allocate_aligned(n, kAlignment);
  if (!p) {
    std::new_handler h = std::get_new_handler();
    if (h) h();
    throw std::bad_alloc();
  }
  std::memset(p, 0, n);
  return p;
}

// Zeroes the tail from data_end to the highest byte that may be dirty.
void zero_tail(RecordBuffer* rb) {
  size_t end = rb->capacity + rb->reserve;
  size_t dirty = rb->file_buffer ? std::min(rb->file_buffer->dirty_end, end) : end;
  if (dirty > rb->data_end) std::memset(rb->buf + rb->data_end, 0, dirty - rb->data_end);
  if (rb->file_buffer) rb->file_buffer->dirty_end = rb->data_end;
}

void mark_dirty(RecordBuffer* rb) {
  if (rb->file_buffer && rb->file_buffer->dirty_end < rb->data_end)
    rb->file_buffer->dirty_end = rb->data_end;
}

size_t budget_override = 0;

// What a buffer sized to its file keeps past the file's size: room for the
// read that finds the end, and for a file that grew since it was listed.
constexpr size_t kWholeFileSlack = size_t{1} << 16;

[[noreturn]] void out_of_memory() {
  std::new_handler h = std::get_new_handler();
  if (h) h();
  throw std::bad_alloc();
}

// The room that holds the whole of a regular file whose size the listing
// gave, with a read's worth to spare; 0 when the size is not known.
size_t whole_file_room(const RecordBuffer* rb) {
  if (!rb->input || rb->input->is_standard() || rb->file_size == 0) return 0;
  return size_t{rb->file_size} + kWholeFileSlack;
}

// Grows the buffer so that it can hold at least `needed` data bytes. The
// new room is zeroed unless `read_follows`: then the fill that grew it
// reads into it and zeroes only what the read leaves (the new room counts
// as dirty), so a record as long as the file is not written twice.
void grow(RecordBuffer* rb, size_t needed, bool read_follows = false) {
  FileBuffer* fb = rb->file_buffer;
  if (!fb) return;  // a string scan never grows
  size_t cap = grown_capacity(rb->capacity, needed, rb->reserve, file_buffer_budget());
  // One endless record ('vornik abc < /dev/zero') must end the run, not the
  // machine.
  if (cap == 0) out_of_memory();
  // A file of known size needs no more room than all of it and the read
  // that finds its end: a record as long as the file (-U on a file with
  // line feeds) would otherwise double the buffer past twice its size.
  const size_t whole_file = whole_file_room(rb);
  if (whole_file && needed <= whole_file && whole_file < cap) cap = std::max(whole_file, rb->capacity);
  size_t total = cap + rb->reserve;
  uint8_t* p = static_cast<uint8_t*>(std::realloc(rb->buf, total + 1));
  if (!p) out_of_memory();
  size_t old_total = rb->capacity + rb->reserve;
  if (read_follows) {
    p[total] = 0;  // the spare byte past the reserve, beyond what is zeroed after reads
    fb->dirty_end = total;
  } else {
    std::memset(p + old_total, 0, total + 1 - old_total);
  }
  rb->buf = p;
  rb->capacity = cap;
  fb->data = p;
  fb->capacity = cap;
}

bool input_done(const RecordBuffer* rb) { return !rb->input || rb->input_eof; }

// A piece's text is never read, only searched: what lies before the scan
// position need not be kept for it, nor for the last piece of a record.
// Its end is kept, since the search for the record's terminator goes on
// from there.
size_t keep_point(const RecordBuffer* rb) {
  const bool piece = rb->pieces && (rb->continued || in_piece(rb));
  size_t k = std::min(rb->scan_pos, piece ? rb->rec_end : rb->rec_start);
  for (size_t pin : rb->pinned)
    if (pin != kNoPos && pin < k) k = pin;
  return std::min(k, rb->data_end);
}

// Moves one position after `bytes removed at p` (d < 0: inserted). A
// position inside the removed stretch lands on p: nothing may point below
// the data that is left.
void shift_one(size_t& q, size_t p, ptrdiff_t d) {
  if (q == kNoPos || q <= p) return;
  if (d >= 0) {
    size_t du = static_cast<size_t>(d);
    q = q >= p + du ? q - du : p;
  } else {
    q += static_cast<size_t>(-d);
  }
}

void shift_positions(RecordBuffer* rb, size_t p, ptrdiff_t d) {
  // The record end keeps its distance to where the next record starts: when
  // the removed stretch swallowed the record end, or begins at it (an empty
  // record, or the terminator alone), the record now ends at the deletion
  // point and the next record starts where the stretch ended.
  size_t end_with_term = rb->rec_end + rb->term_len;
  bool rec_end_inside = d > 0 && rb->rec_end >= p && rb->rec_end < p + static_cast<size_t>(d);
  shift_one(rb->scan_pos, p, d);
  shift_one(rb->data_end, p, d);
  shift_one(rb->rec_start, p, d);
  for (size_t& pin : rb->pinned) shift_one(pin, p, d);
  if (rec_end_inside) {
    shift_one(end_with_term, p, d);
    rb->rec_end = p;
    rb->term_len = end_with_term - p;
  } else {
    shift_one(rb->rec_end, p, d);
  }
}

bool is_line_feed(const RecordBuffer* rb) {
  return rb->terminators.kind == TerminatorFinder::Kind::kLineFeed;
}

// How many bytes from `from` lie inside the allocation (the data and the
// zeros after it); none for a string, whose allocation is not known.
size_t readable_from(const RecordBuffer* rb, size_t from) {
  const size_t end = rb->capacity + rb->reserve;
  return end > from ? end - from : 0;
}

}  // namespace

bool in_piece(const RecordBuffer* rb) {
  return rb->pieces && rb->loaded && rb->term_len == 0 && rb->record_number != 0 && !rb->fixed_length &&
         (rb->rec_end < rb->data_end || !input_done(rb));
}

bool find_terminator_from(const RecordBuffer* rb, size_t from, size_t* start, size_t* length) {
  if (from >= rb->data_end) return false;
  switch (rb->terminators.kind) {
    case TerminatorFinder::Kind::kLineFeed: {
      const uint8_t* hit = find_line_feed(rb->buf + from, rb->data_end - from, readable_from(rb, from));
      if (!hit) return false;
      *start = static_cast<size_t>(hit - rb->buf);
      *length = 1;
      return true;
    }
    case TerminatorFinder::Kind::kCrLf: {
      size_t p = from;
      while (p < rb->data_end) {
        const void* hit = std::memchr(rb->buf + p, '\r', rb->data_end - p);
        if (!hit) return false;
        size_t h = static_cast<size_t>(static_cast<const uint8_t*>(hit) - rb->buf);
        if (h + 1 < rb->data_end && rb->buf[h + 1] == '\n') {
          *start = h;
          *length = 2;
          return true;
        }
        p = h + 1;
      }
      return false;
    }
    case TerminatorFinder::Kind::kSearch:
      break;
  }
  const TerminatorFinder& f = rb->terminators;
  return f.search && f.search(f, *rb, from, start, length);
}

TerminatorFinder line_feed_finder() { return TerminatorFinder{}; }

TerminatorFinder crlf_finder() {
  TerminatorFinder f;
  f.kind = TerminatorFinder::Kind::kCrLf;
  return f;
}

size_t grown_capacity(size_t capacity, size_t needed, size_t reserve, size_t budget) {
  // The allocation is the capacity, the reserve and one zero byte.
  if (budget <= reserve + 1 || needed > budget - reserve - 1) return 0;
  size_t most = budget - reserve - 1;
  size_t doubled = capacity > most / 2 ? most : capacity * 2;
  return std::max(doubled, needed);
}

void set_file_buffer_budget(size_t bytes) { budget_override = bytes; }
size_t file_buffer_budget() { return budget_override ? budget_override : memory_budget(); }

bool allocate_file_buffer(FileBuffer* fb) {
  size_t capacity, reserve;
  if (kFileBufferCapacity != 0) {
    capacity = kFileBufferCapacity;
    reserve = kFileBufferReserve;
  } else {
    capacity = (1 << 18) - 1024;
    reserve = 1024;
  }
  // One spare zero byte past the reserve, so even a read at the very end of
  // the allocation finds a zero.
  fb->data = static_cast<uint8_t*>(allocate_or_die(capacity + reserve + 1));
  fb->capacity = capacity;
  fb->reserve = reserve;
  fb->dirty_end = 0;
  return fb->data != nullptr;
}

void initialise(RecordBuffer* rb, Stream* input, Stream* output, FileBuffer* fb,
                uint8_t crlf_mode, TerminatorFinder terminators) {
  if (input) rb->input = input;
  if (output) rb->output = output;
  rb->upper_case = false;
  rb->record_number = 0;
  rb->file_buffer = fb;
  rb->buf = fb->data;
  rb->capacity = fb->capacity;
  rb->reserve = fb->reserve;
  rb->scan_pos = rb->data_end = rb->rec_start = rb->rec_end = 0;
  rb->data_start = 0;
  rb->last_written = -1;
  rb->term_len = 0;
  for (size_t& pin : rb->pinned) pin = kNoPos;
  rb->at_eof = false;
  rb->loaded = false;
  rb->write_through = false;
  rb->input_eof = false;
  rb->crlf_mode = crlf_mode;
  rb->terminators = terminators;
  rb->fixed_length = 0;
  rb->pieces = false;
  rb->continued = false;
  zero_tail(rb);
}

void clear_pins(RecordBuffer* rb) {
  for (size_t& pin : rb->pinned) pin = kNoPos;
}

size_t flush_consumed(RecordBuffer* rb) {
  if (!rb->output) return 0;
  size_t c = keep_point(rb);
  if (c > rb->data_start) {
    rb->output->write(rb->buf + rb->data_start, c - rb->data_start);
    rb->last_written = rb->buf[c - 1];
  }
  return c;
}

namespace {
// Discards the data before the keep point (written out first under
// write-through unless `already_written`).
void discard_consumed(RecordBuffer* rb, bool already_written) {
  if (!rb->loaded) return;
  if (rb->write_through && !already_written) flush_consumed(rb);
  size_t k = keep_point(rb);
  rb->data_start = 0;
  if (k == 0) return;
  std::memmove(rb->buf, rb->buf + k, rb->data_end - k);
  rb->bytes_discarded += k;
  // Every position lies at or after k, so all move down by k.
  rb->scan_pos -= k;
  rb->data_end -= k;
  // A piece's start may have been passed (see keep_point).
  rb->rec_start = rb->rec_start >= k ? rb->rec_start - k : 0;
  rb->rec_end = rb->rec_end >= k ? rb->rec_end - k : 0;
  for (size_t& pin : rb->pinned)
    if (pin != kNoPos) pin -= k;
}
}  // namespace

void compact(RecordBuffer* rb) {
  discard_consumed(rb, false);
  zero_tail(rb);
}

size_t fill(RecordBuffer* rb) {
  // The tail is zeroed after the read, so that the bytes the read brings in
  // are not zeroed first.
  discard_consumed(rb, false);
  if (input_done(rb)) {
    zero_tail(rb);
    rb->at_eof = true;
    return 0;
  }
  if (rb->data_end >= rb->capacity) grow(rb, rb->data_end + 1, true);
  size_t old_end = rb->data_end;
  size_t room = rb->capacity - rb->data_end;
  size_t got = 0;
  while (got < room) {
    size_t k = rb->input->read(rb->buf + old_end + got, room - got);
    if (k == 0) {
      rb->input_eof = true;
      break;
    }
    got += k;
    // A pipe or terminal delivers what it has; scan that before waiting.
    if (rb->input->is_standard()) break;
  }
  rb->data_end += got;
  zero_tail(rb);
  rb->loaded = true;
  if (rb->upper_case) {
    for (size_t i = old_end; i < rb->data_end; ++i)
      rb->buf[i] = ascii_upper(rb->buf[i]);
  }
  return got;
}

bool ensure_data(RecordBuffer* rb, size_t n) {
  bool eof = rb->at_eof;
  while (rb->data_end - rb->scan_pos < n && !input_done(rb)) {
    if (fill(rb) == 0 && input_done(rb)) break;
  }
  rb->at_eof = eof;
  return rb->data_end - rb->scan_pos >= n;
}

bool find_terminator(RecordBuffer* rb, size_t* start, size_t* length) {
  return find_terminator_from(rb, rb->rec_end + rb->term_len, start, length);
}

void delimit_again(RecordBuffer* rb) {
  size_t ts, tl;
  if (rb->fixed_length) {
    size_t len = std::min<size_t>(rb->fixed_length, rb->data_end - rb->rec_start);
    rb->rec_end = rb->rec_start + len;
    rb->term_len = 0;
    return;
  }
  if (find_terminator_from(rb, rb->rec_start, &ts, &tl)) {
    rb->rec_end = ts;
    rb->term_len = tl;
  } else {
    rb->rec_end = rb->data_end;
    rb->term_len = 0;
  }
}

namespace {

// next_record for whatever the quick path below leaves: fixed lengths, the
// first fill, other terminators, a record whose end is not read yet.
__attribute__((noinline)) bool next_record_read(RecordBuffer* rb, bool piece) {
  // The next piece of a record goes on with the record's number.
  const uint32_t step = piece ? 0 : 1;
  if (rb->fixed_length) {
    size_t need = rb->fixed_length;
    while (rb->data_end - rb->rec_start < need && !input_done(rb)) fill(rb);
    if (!rb->loaded) fill(rb);
    size_t len = std::min(need, rb->data_end - rb->rec_start);
    if (len > 0) {
      rb->rec_end = rb->rec_start + len;
      rb->term_len = 0;
      ++rb->record_number;
      rb->at_eof = false;
      return true;
    }
    rb->rec_end = rb->data_end;
    rb->term_len = 0;
    rb->at_eof = true;
    return false;
  }
  if (!rb->loaded) fill(rb);
  // The built-in terminators are never searched twice over the same bytes:
  // after a refill the line feed is searched from the new data, the pair
  // from the last byte before it (a CR whose LF was not read yet). A
  // terminator set may match differently once more is read, so it is
  // searched again from the record start.
  const TerminatorFinder::Kind kind = rb->terminators.kind;
  const bool builtin = kind != TerminatorFinder::Kind::kSearch;
  const size_t overlap = kind == TerminatorFinder::Kind::kCrLf ? 1 : 0;
  size_t searched = rb->rec_start;
  for (;;) {
    size_t ts, tl;
    size_t from = builtin ? searched : rb->rec_start;
    if (find_terminator_from(rb, from, &ts, &tl)) {
      // A match of a terminator set that reaches the end of the buffered
      // data may go on in data not read yet (a longer alternative).
      if (builtin || ts + tl < rb->data_end || input_done(rb)) {
        rb->rec_end = ts;
        rb->term_len = tl;
        rb->record_number += step;
        rb->at_eof = false;
        return true;
      }
    }
    if (input_done(rb)) break;
    if (rb->pieces && builtin && !rb->fixed_length && rb->data_end - keep_point(rb) >= rb->capacity) {
      // The buffer is full of this record and a read would have to grow
      // it: what is read so far is made current in pieces instead. A piece
      // holds at most half the buffer, so that a search that still keeps
      // the piece before it (an occurrence begun there) leaves room to
      // read. A carriage return at its end stays for the next piece, where
      // the line feed that may follow it is read.
      size_t end = std::min(rb->data_end, rb->rec_start + std::max<size_t>(rb->capacity / 2, 1));
      if (kind == TerminatorFinder::Kind::kCrLf && rb->buf[end - 1] == '\r') --end;
      if (end > rb->rec_start) {
        rb->rec_end = end;
        rb->term_len = 0;
        rb->record_number += step;
        rb->at_eof = false;
        return true;
      }
    }
    const size_t rel = rb->data_end - rb->rec_start;
    fill(rb);
    searched = rb->rec_start + (rel >= overlap ? rel - overlap : 0);
  }
  rb->rec_end = rb->data_end;
  rb->term_len = 0;
  if (rb->rec_start >= rb->data_end) {
    rb->at_eof = true;
    return false;
  }
  rb->record_number += step;
  rb->at_eof = false;
  return true;
}

}  // namespace

bool next_record(RecordBuffer* rb) {
  const bool piece = rb->pieces && in_piece(rb);
  rb->continued = piece;
  const size_t start = std::min(rb->rec_end + rb->term_len, rb->data_end);
  rb->rec_start = start;
  // Most records end in a line feed in the data already read: found here,
  // without the calls of the general path, which cost more than a short
  // line does.
  if (start < rb->data_end && is_line_feed(rb) && !rb->fixed_length && rb->loaded) {
    const uint8_t* hit = find_line_feed(rb->buf + start, rb->data_end - start, readable_from(rb, start));
    if (hit) {
      rb->rec_end = static_cast<size_t>(hit - rb->buf);
      rb->term_len = 1;
      rb->record_number += piece ? 0 : 1;
      rb->at_eof = false;
      return true;
    }
  }
  return next_record_read(rb, piece);
}

bool next_whole_record(RecordBuffer* rb) {
  // Nothing of a record met in pieces is looked at again: the data need
  // not be kept while the next record is read.
  bool pieces = rb->continued;
  while (in_piece(rb)) {
    pieces = true;
    rb->scan_pos = rb->rec_end;
    if (!next_record(rb)) return false;
  }
  if (pieces) rb->scan_pos = rb->rec_end_with_term();
  return next_record(rb);
}

bool advance_to_scan_pos(RecordBuffer* rb) {
  if (rb->scan_pos < rb->rec_end_with_term()) return true;
  const bool simple = is_line_feed(rb);
  if (simple && !rb->fixed_length && rb->loaded && !rb->at_eof && !(rb->pieces && in_piece(rb))) {
    // Every line feed between the current record's end and scan_pos ends
    // one record; the last of them ends the record just before the one
    // holding scan_pos.
    const size_t from = std::min(rb->rec_end_with_term(), rb->data_end);
    const size_t to = std::min(rb->scan_pos, rb->data_end);
    if (to > from) {
      size_t last = 0;
      const size_t n = count_line_feeds(rb->buf, from, to, &last);
      if (n > 0) {
        rb->record_number += static_cast<uint32_t>(n);
        rb->rec_start = rb->rec_end = last;
        rb->term_len = 1;
      }
    }
  }
  while (rb->scan_pos >= rb->rec_end_with_term()) {
    if (!next_record(rb)) return false;
  }
  return true;
}

namespace {

// An edit of write-through data may move the data before it instead of
// all the data after it, whichever is less: -v deletes, and replacements
// change lengths, once per match, and moving the rest of the buffer each
// time would cost the buffer's size per match. Positions then end up
// where moving the rest would have put them, plus the distance the front
// moved (every position, the data end included).
void move_all_positions(RecordBuffer* rb, ptrdiff_t up) {
  auto move = [up](size_t& q) {
    if (q != kNoPos) q = static_cast<size_t>(static_cast<ptrdiff_t>(q) + up);
  };
  move(rb->scan_pos);
  move(rb->data_end);
  move(rb->rec_start);
  move(rb->rec_end);
  for (size_t& pin : rb->pinned) move(pin);
}

// Whether moving the front [data_start, p) is the cheaper way to remove or
// insert bytes at p whose end is at `after` (under write-through only: the
// front is then written out from data_start).
bool front_is_cheaper(const RecordBuffer* rb, size_t p, size_t after) {
  return rb->write_through && p - rb->data_start < rb->data_end - after;
}

// Writes out the consumed data and drops it without moving anything, so
// that the front of the data can move down into the room it leaves.
void drop_consumed_front(RecordBuffer* rb) {
  const size_t k = keep_point(rb);
  if (k <= rb->data_start) return;
  if (rb->output) {
    rb->output->write(rb->buf + rb->data_start, k - rb->data_start);
    rb->last_written = rb->buf[k - 1];
  }
  rb->data_start = k;
}

}  // namespace

// The positions after n bytes at p were replaced by m bytes and all that
// followed moved: the data end and a record end at or after the replaced
// stretch move with the text that follows it (so text inserted at a record
// end, or at the end of the data, belongs to that record); every other
// position moves when it lies after p, and one inside the lost part of the
// stretch lands at its new end.
void replaced_positions(RecordBuffer* rb, size_t p, size_t n, size_t m) {
  if (m == n) return;
  size_t data_end = rb->data_end + m - n;
  size_t rec_end = rb->rec_end;
  bool rec_end_after = rec_end >= p + n;
  size_t term_len = rb->term_len;
  if (n > m) shift_positions(rb, p + m, static_cast<ptrdiff_t>(n - m));
  else shift_positions(rb, p, -static_cast<ptrdiff_t>(m - n));
  rb->data_end = data_end;
  if (rec_end_after) {
    rb->rec_end = rec_end + m - n;
    rb->term_len = term_len;
  }
}

void delete_bytes(RecordBuffer* rb, size_t p, size_t n) {
  if (p > rb->data_end) return;
  n = std::min(n, rb->data_end - p);
  // What was consumed before the edit is written out first, so that the
  // front left to move is only the current record's bytes before p.
  if (n > 0 && rb->write_through) drop_consumed_front(rb);
  if (n > 0 && front_is_cheaper(rb, p, p + n)) {
    std::memmove(rb->buf + rb->data_start + n, rb->buf + rb->data_start, p - rb->data_start);
    rb->data_start += n;
    shift_positions(rb, p, static_cast<ptrdiff_t>(n));
    move_all_positions(rb, static_cast<ptrdiff_t>(n));
    return;
  }
  std::memmove(rb->buf + p, rb->buf + p + n, rb->data_end - p - n);
  std::memset(rb->buf + rb->data_end - n, 0, n);
  shift_positions(rb, p, static_cast<ptrdiff_t>(n));
}

size_t replace_bytes(RecordBuffer* rb, size_t p, size_t n, const uint8_t* t, size_t m) {
  if (p > rb->data_end) p = rb->data_end;
  n = std::min(n, rb->data_end - p);
  if (m != n && rb->write_through) drop_consumed_front(rb);
  if (m != n && front_is_cheaper(rb, p, p + n)) {
    // The front moves up by what the text is shorter, or down (into the
    // room of the data written out) by what it is longer.
    if (m < n || rb->data_start >= m - n) {
      const ptrdiff_t up = static_cast<ptrdiff_t>(n) - static_cast<ptrdiff_t>(m);
      const size_t from = rb->data_start;
      const size_t to = static_cast<size_t>(static_cast<ptrdiff_t>(from) + up);
      std::memmove(rb->buf + to, rb->buf + from, p - from);
      rb->data_start = to;
      const size_t at = static_cast<size_t>(static_cast<ptrdiff_t>(p) + up);
      std::memcpy(rb->buf + at, t, m);
      replaced_positions(rb, p, n, m);
      move_all_positions(rb, up);
      return at;
    }
  }
  size_t limit = rb->capacity + rb->reserve;
  if (rb->data_end + m - n > limit && rb->write_through) {
    size_t before = keep_point(rb);
    flush_consumed(rb);
    discard_consumed(rb, true);
    // The data moved down: what lay beyond the new data end must read as
    // zeros again before anything is searched.
    zero_tail(rb);
    p -= std::min(p, before);
  }
  if (rb->data_end + m > limit + n) {
    // Still too big: grow the capacity (the reserve stays as it is).
    grow(rb, rb->data_end + m - n);
  }
  size_t common = std::min(n, m);
  std::memcpy(rb->buf + p, t, common);
  if (n > m) {
    size_t d = n - m;
    size_t from = p + n;
    std::memmove(rb->buf + p + m, rb->buf + from, rb->data_end - from);
    std::memset(rb->buf + rb->data_end - d, 0, d);
  } else if (m > n) {
    size_t d = m - n;
    size_t from = p + n;
    std::memmove(rb->buf + from + d, rb->buf + from, rb->data_end - from);
    std::memcpy(rb->buf + from, t + n, d);
  }
  replaced_positions(rb, p, n, m);
  mark_dirty(rb);
  return p;
}

namespace {

// The complete line-feed records of the buffered data after the current
// one (which ends in a line feed), in one pass: calls `empty(at)` for each
// empty one (its line feed at `at`), and makes the last of them current as
// next_record would have. False when there is none.
template <typename Empty>
bool pass_buffered_lines(RecordBuffer* rb, Empty empty) {
  if (!is_line_feed(rb) || rb->fixed_length || rb->term_len != 1 || !rb->loaded) return false;
  const size_t from = rb->rec_end + 1;
  if (from >= rb->data_end) return false;
  const uint8_t* b = rb->buf;
  const uint8_t* last = find_last_byte(b + from, rb->data_end - from, '\n');
  if (!last) return false;
  const size_t end = static_cast<size_t>(last - b);
  uint32_t lines = 0;
  size_t line_start = from;
  for (size_t i = from; i <= end; ++i) {
    if (b[i] != '\n') continue;
    ++lines;
    if (i == line_start) empty(i);
    line_start = i + 1;
  }
  const uint8_t* prev = end > from ? find_last_byte(b + from, end - from, '\n') : nullptr;
  rb->record_number += lines;
  rb->rec_start = prev ? static_cast<size_t>(prev - b) + 1 : from;
  rb->rec_end = end;
  rb->term_len = 1;
  rb->scan_pos = rb->rec_start;
  return true;
}

}  // namespace

uint32_t count_empty_records(RecordBuffer* rb) {
  uint32_t empties = rb->rec_start == rb->rec_end ? 1 : 0;
  for (;;) {
    pass_buffered_lines(rb, [&](size_t) { ++empties; });
    rb->scan_pos = rb->rec_end_with_term();
    if (!next_record(rb)) return empties;
    rb->scan_pos = rb->rec_start;
    if (rb->rec_start == rb->rec_end) ++empties;
  }
}

uint32_t delete_empty_records(RecordBuffer* rb) {
  uint32_t deleted = 0;
  auto delete_current = [&]() {
    if (rb->rec_start != rb->rec_end) return;
    ++deleted;
    delete_bytes(rb, rb->rec_start, rb->term_len);
  };
  delete_current();
  for (;;) {
    if (rb->write_through && rb->term_len == 1) {
      // Each empty line is left out of the data written: what lies between
      // two of them goes out in one write, and the data start passes the
      // line feed, as a deletion from the front would move it.
      bool last_deleted = false;
      const bool passed = pass_buffered_lines(rb, [&](size_t at) {
        ++deleted;
        if (rb->output && at > rb->data_start) {
          rb->output->write(rb->buf + rb->data_start, at - rb->data_start);
          rb->last_written = rb->buf[at - 1];
        }
        rb->data_start = at + 1;
        last_deleted = true;
      });
      if (passed && rb->rec_start == rb->rec_end && last_deleted && rb->data_start == rb->rec_end + 1) {
        // The current record was one of them: it is gone, and the next
        // record starts after its line feed.
        rb->rec_start = rb->rec_end = rb->data_start;
        rb->term_len = 0;
        rb->scan_pos = rb->rec_start;
      }
    }
    rb->scan_pos = rb->rec_end_with_term();
    if (!next_record(rb)) return deleted;
    rb->scan_pos = rb->rec_start;
    delete_current();
  }
}

}  // namespace vornik
