// What the scanner tests share: a compiled set wrapped as the dispatcher
// takes it, and a record buffer over a temporary file that holds a subject,
// so that a test drives the search the way the driver does.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "input/record_buffer.h"
#include "match/dispatch.h"
#include "platform/stream.h"

namespace vornik::test {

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
