// The record buffer's pass over empty records under write-through (-v
// '^$'): what it writes is the text without its empty records, whatever the
// buffer size, the line ends and where reads end; the records are counted
// and numbered as record after record would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "input/record_buffer.h"
#include "platform/stream.h"

namespace vornik {
namespace {

std::string temp_file(const std::string& content) {
  char name[] = "/tmp/vornik-empty-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
  close(fd);
  return name;
}

struct Deleted {
  std::string written;
  uint32_t deleted = 0;
  uint32_t records = 0;
};

Deleted delete_empty(const std::string& content, size_t capacity, bool crlf) {
  const std::string in_path = temp_file(content), out_path = temp_file("");
  FileBuffer fb;
  fb.data = static_cast<uint8_t*>(std::calloc(capacity + 8 + 1, 1));
  fb.capacity = capacity;
  fb.reserve = 8;
  Stream* in = Stream::open(in_path, "rb");
  Stream* out = Stream::open(out_path, "wb");
  RecordBuffer rb;
  initialise(&rb, in, out, &fb, 0, crlf ? crlf_finder() : line_feed_finder());
  rb.write_through = true;
  Deleted d;
  if (next_record(&rb)) {
    rb.scan_pos = rb.rec_start;
    d.deleted = delete_empty_records(&rb);
  }
  d.records = rb.record_number;
  // The rest goes through as the search's end passes it on.
  for (;;) {
    rb.scan_pos = rb.rec_start = rb.rec_end = rb.data_end;
    rb.term_len = 0;
    compact(&rb);
    if (fill(&rb) == 0) break;
  }
  in->close();
  out->close();
  std::ifstream result(out_path, std::ios::binary);
  d.written.assign(std::istreambuf_iterator<char>(result), std::istreambuf_iterator<char>());
  std::free(rb.buf);
  unlink(in_path.c_str());
  unlink(out_path.c_str());
  return d;
}

TEST(EmptyRecordDeletion, WritesTheTextWithoutItsEmptyRecords) {
  std::mt19937 rng(23);
  for (int round = 0; round < 200; ++round) {
    const bool crlf = rng() % 4 == 0;
    const std::string end = crlf ? "\r\n" : "\n";
    std::string content, kept;
    uint32_t records = 0, empty = 0;
    for (size_t i = 0, n = rng() % 120; i < n; ++i) {
      std::string line;
      for (size_t j = 0, m = rng() % 3 == 0 ? 0 : rng() % 5; j < m; ++j) line += "ab\n"[rng() % (crlf ? 3 : 2)];
      content += line + end;
      ++records;
      if (line.empty()) ++empty;
      else kept += line + end;
    }
    if (rng() % 3 == 0) {
      content += "tail";  // a last record without line end
      kept += "tail";
      ++records;
    }
    const size_t capacity = 4 + rng() % 50;
    const Deleted d = delete_empty(content, capacity, crlf);
    EXPECT_EQ(d.written, kept) << "capacity " << capacity << " crlf " << crlf;
    EXPECT_EQ(d.deleted, empty) << "capacity " << capacity;
    EXPECT_EQ(d.records, records) << "capacity " << capacity;
  }
}

}  // namespace
}  // namespace vornik
