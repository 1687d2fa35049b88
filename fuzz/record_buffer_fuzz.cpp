// Fuzz target: the record buffer over random data with the built-in line
// feed and CR LF terminators, a keyword terminator set like one of "#t"
// (alternatives separated by "|"), or fixed-length records; small buffers
// that must grow, and in-place edits of the records under write-through.
//
// Data: byte 0 picks the terminators and the buffer size, byte 1 the fixed
// length or the edit seed; with keyword terminators the next line holds
// them. The rest is the scan file. Two passes check what must hold for any
// data: the records with their terminators put together are the file, and
// under write-through the output is the records as they were left after
// their edits.
#include "fuzz_support.h"
#include "common/compile_error.h"
#include "common/pattern_source.h"
#include "keyword/keyword_engine.h"

using namespace vornik;

namespace {

std::string file_text(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) std::abort();
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
  std::fclose(f);
  return out;
}

void check_positions(const RecordBuffer& rb, uint32_t fixed_length) {
  if (rb.rec_start > rb.rec_end || rb.rec_end + rb.term_len > rb.data_end) std::abort();
  if (rb.scan_pos > rb.data_end || rb.data_end > rb.capacity + rb.reserve) std::abort();
  if (fixed_length && rb.rec_end - rb.rec_start > fixed_length) std::abort();
  // Everything after the data is zero (an engine reads a byte past it).
  for (size_t i = rb.data_end; i <= rb.capacity + rb.reserve; ++i)
    if (rb.buf[i] != 0) std::abort();
}

// One pass over the file; with `seed` nonzero the records are edited. Returns
// the records (edited) with their terminators, put together.
std::string pass(const std::string& path, PatternSet* terminators, uint32_t fixed_length,
                 size_t capacity, uint8_t seed, const std::string& output_path) {
  Stream* in = Stream::open(path, "rb");
  Stream* out = Stream::open(output_path, "wb");
  if (!in || !out) std::abort();
  fuzz::SmallFileBuffer buffer(capacity, 8);
  RecordBuffer rb;
  initialise(&rb, in, out, &buffer.fb, 0, terminator_finder(terminators));
  rb.fixed_length = fixed_length;
  rb.write_through = true;
  std::string records;
  uint32_t state = seed;
  uint32_t last_number = 0;
  while (next_record(&rb)) {
    if (rb.record_number != last_number + 1) std::abort();
    last_number = rb.record_number;
    rb.scan_pos = rb.rec_start;
    check_positions(rb, fixed_length);
    if (seed) {
      state = state * 1103515245u + 12345u;
      const size_t len = rb.rec_end - rb.rec_start;
      const size_t at = rb.rec_start + (len ? (state >> 8) % (len + 1) : 0);
      const size_t n = std::min<size_t>((state >> 4) & 7, rb.rec_end - at);
      static const uint8_t text[] = "0123456789abcdefghijklmnopqrstuvwxyz";
      const size_t m = (state >> 16) % 40;
      switch ((state >> 24) & 3) {
        case 0: replace_bytes(&rb, at, n, text, std::min<size_t>(m, sizeof text - 1)); break;
        case 1: delete_bytes(&rb, at, n); break;
        case 2: {
          // Look ahead as an engine does, then come back to the record.
          rb.scan_pos = at;
          ensure_data(&rb, m * 3);
          rb.scan_pos = rb.rec_start;
          break;
        }
        default: break;
      }
      // An edit may lengthen a fixed-length record: the text belongs to it.
      check_positions(rb, 0);
    }
    records.append(reinterpret_cast<const char*>(rb.buf + rb.rec_start),
                   rb.rec_end + rb.term_len - rb.rec_start);
  }
  if (!rb.at_eof) std::abort();
  // The driver's closing flush under write-through.
  for (;;) {
    rb.scan_pos = rb.rec_start = rb.rec_end = rb.data_end;
    rb.term_len = 0;
    compact(&rb);
    if (fill(&rb) == 0) break;
  }
  in->close();
  if (!out->close()) std::abort();
  buffer.fb.data = rb.buf;
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init_process();
  fuzz::reset_run_state();
  if (size < 2) return 0;
  const int mark = fuzz::descriptor_mark();
  const uint8_t choice = data[0];
  const uint8_t second = data[1];
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  PatternSet* terminators = line_feed_terminators();
  PatternSet* own = nullptr;
  uint32_t fixed_length = 0;
  switch (choice & 3) {
    case 0: break;
    case 1: terminators = crlf_terminators(); break;
    case 2: {
      size_t nl = rest.find('\n');
      std::string line = rest.substr(0, nl);
      rest = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
      std::vector<std::pair<std::string, uint32_t>> items;
      for (size_t from = 0; from <= line.size() && items.size() < 8;) {
        size_t bar = line.find('|', from);
        std::string t = line.substr(from, bar - from);
        if (!t.empty()) items.emplace_back(t, static_cast<uint32_t>(items.size() + 1));
        if (bar == std::string::npos) break;
        from = bar + 1;
      }
      if (items.empty()) return 0;
      const uint32_t count = static_cast<uint32_t>(items.size());
      try {
        ListPatternSource source(std::move(items));
        CompileError error;
        KeywordSet* keywords = build_keyword_set(source, count, &error);
        if (!keywords) return 0;
        own = new PatternSet;
        own->kind = kKindKeyword;
        own->keyword_set = keywords;
        choose_engine_type(own);
      } catch (const fuzz::RunEnded&) {
        fuzz::close_descriptors_from(mark);
        return 0;
      }
      terminators = own;
      break;
    }
    default: fixed_length = 1 + second % 70; break;
  }
  const size_t capacity = 1 + (choice >> 2) % 70;
  const std::string path = fuzz::write_scratch_file("scan.dat", rest.data(), rest.size());
  const std::string out_path = fuzz::scratch_dir() + "out.dat";
  try {
    if (pass(path, terminators, fixed_length, capacity, 0, out_path) != rest) std::abort();
    if (file_text(out_path) != rest) std::abort();
    std::string edited = pass(path, terminators, fixed_length, capacity, second | 1, out_path);
    if (file_text(out_path) != edited) std::abort();
  } catch (const fuzz::RunEnded&) {
  }
  release_pattern_set(own);
  fuzz::close_descriptors_from(mark);
  return 0;
}
