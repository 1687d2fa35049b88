// Fuzz target: the expansion of replacement texts (tag operators, then
// escapes) over a hand-made match. Data: the first line is the replacement
// text, the second the record; then two bytes place the match in the
// record, and each further group of four bytes is one tag (level, count,
// start, length), with start and length as a damaged table might hold them.
#include "fuzz_support.h"
#include "output/replacement.h"

using namespace vornik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init_process();
  fuzz::reset_run_state();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nl1 = input.find('\n');
  if (nl1 == std::string::npos) return 0;
  size_t nl2 = input.find('\n', nl1 + 1);
  if (nl2 == std::string::npos) return 0;
  const std::string text = input.substr(0, nl1);
  const std::string record = input.substr(nl1 + 1, nl2 - nl1 - 1);
  const uint8_t* p = data + nl2 + 1;
  size_t left = size - nl2 - 1;

  // The record in a zero-padded buffer, as the record buffer keeps it.
  std::vector<uint8_t> buf(record.begin(), record.end());
  buf.resize(record.size() + 64, 0);
  RecordBuffer rb;
  rb.buf = buf.data();
  rb.rec_start = 0;
  rb.rec_end = rb.data_end = record.size();
  rb.record_number = 1;
  rb.loaded = true;
  rb.input_eof = true;

  MatchRecord match;
  size_t start = 0, length = 0;
  if (left >= 2) {
    start = record.empty() ? 0 : p[0] % (record.size() + 1);
    length = p[1] % (record.size() - start + 1);
    p += 2;
    left -= 2;
  }
  match.record_start = 0;
  match.match_start = start;
  match.match_index = static_cast<int64_t>(start);
  match.match_length = length;
  match.first_record_number = 1;
  match.expression_number = 1;
  match.sequence_number = 1;
  TagTable table;
  while (left >= 4 && table.entries.size() < 64) {
    TagEntry e;
    const uint32_t level = p[0] % 8;  // 0 is no level a search produces
    const uint32_t count = p[1] % 33;
    e.code = static_cast<uint8_t>(level * 32 + count);
    e.start_offset = p[2] < 0xF0 ? p[2] : 0xFFFFFF00u + p[2];
    e.length = p[3] < 0xF0 ? p[3] : 0xFFFFFF00u + p[3];
    if (level >= 1 && count >= 1 && count <= 31) table.level_masks[level - 1] |= 1u << (count - 1);
    table.entries.push_back(e);
    p += 4;
    left -= 4;
  }
  table.tag_count = static_cast<uint32_t>(table.entries.size());
  match.tags_captured = table.tag_count ? 1 : 0;
  match.tag_table = table.tag_count ? &table : nullptr;
  try {
    std::string a = text;
    expand_replacement(a, &match, &rb);
    std::string b = text;
    expand_tag_operators(b, &match, &rb);
    // Escapes only ever shorten the text they decode; substitution is
    // bounded by the match and tag lengths.
    if (a.size() > b.size()) std::abort();
  } catch (const fuzz::RunEnded&) {
  }
  return 0;
}
