// What the scanner tests share: a compiled set wrapped as the dispatcher
// takes it, and a record buffer over a temporary file that holds a subject,
// so that a test drives the search the way the driver does.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "input/record_buffer.h"
#include "match/dispatch.h"
#include "platform/stream.h"

namespace vornik::test {

// A random expression over `atoms`: alternatives of one to four atoms, each
// perhaps repeated by "*", "+" or "?", anchored at either end one time in
// `anchor_odds`. Generated sets then share starts, chains and loops.
template <size_t N>
std::string random_expression(std::mt19937& rng, const char* const (&atoms)[N], size_t anchor_odds) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto sequence = [&] {
    std::string s;
    for (size_t i = 0, n = 1 + pick(4); i < n; ++i) {
      s += atoms[pick(N)];
      const size_t op = pick(8);
      if (op == 0) s += "*";
      if (op == 1) s += "+";
      if (op == 2) s += "?";
    }
    return s;
  };
  std::string e = pick(anchor_odds) == 0 ? "^" : "";
  e += sequence();
  while (pick(3) == 0) e += "|" + sequence();
  if (pick(anchor_odds) == 0) e += "$";
  return e;
}

inline PatternSet automaton_set(ExpressionSet* set) {
  PatternSet ps;
  ps.kind = kKindRegex;
  ps.expression_set = set;
  ps.engine_type = kEngineAutomaton;
  return ps;
}

// `rb` reads `subject` from a temporary file through a file buffer of
// `capacity` bytes (a small one makes refills fall inside records),
// delimited by `terminators`; everything is released when it goes.
class SubjectFile {
 public:
  SubjectFile(const std::string& subject, size_t capacity, TerminatorFinder terminators) {
    int fd = mkstemp(path_);
    if (fd < 0 || ::write(fd, subject.data(), subject.size()) != static_cast<ssize_t>(subject.size()))
      std::abort();
    ::close(fd);
    fb_.data = static_cast<uint8_t*>(std::calloc(capacity + kReserve + 1, 1));
    fb_.capacity = capacity;
    fb_.reserve = kReserve;
    in_ = Stream::open(path_, "rb");
    initialise(&rb, in_, nullptr, &fb_, 0, terminators);
  }
  ~SubjectFile() {
    in_->close();
    // The buffer may have grown (and moved) while the test read.
    std::free(rb.file_buffer && rb.file_buffer->data ? rb.file_buffer->data : fb_.data);
    ::unlink(path_);
  }
  SubjectFile(const SubjectFile&) = delete;
  SubjectFile& operator=(const SubjectFile&) = delete;

  RecordBuffer rb;

 private:
  static constexpr size_t kReserve = 16;
  char path_[32] = "/tmp/vornik-scan-XXXXXX";
  FileBuffer fb_;
  Stream* in_ = nullptr;
};

}  // namespace vornik::test
