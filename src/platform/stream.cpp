// Text and binary streams over POSIX file descriptors (see stream.h).
#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/text_translation.h"

namespace vornik {

namespace {
constexpr size_t kInBufSize = 4096;
constexpr size_t kOutBufSize = 1 << 16;
constexpr uint8_t kCtrlZ = 26;

Stream* g_stdin = nullptr;
Stream* g_stdout = nullptr;
Stream* g_stderr = nullptr;
}  // namespace

void (*Stream::write_failure_hook)(Stream*) = nullptr;
void (*Stream::read_failure_hook)(Stream*) = nullptr;

void Stream::report_failure() {
  if (write_failed_) return;
  write_failed_ = true;
  if (write_failure_hook) write_failure_hook(this);
}

Stream::Stream(int fd, bool writing, bool binary, bool standard)
    : fd_(fd), writing_(writing), binary_(binary), standard_(standard) {
  if (writing_) out_buf_ = static_cast<uint8_t*>(std::malloc(kOutBufSize * 2));
  else in_buf_ = static_cast<uint8_t*>(std::malloc(kInBufSize));
  if ((writing_ && !out_buf_) || (!writing_ && !in_buf_)) throw std::bad_alloc();
}

Stream::~Stream() {
  std::free(in_buf_);
  std::free(out_buf_);
}

Stream* Stream::open(const std::string& name, const char* mode, bool known_regular) {
  std::string path = system_path(name);
  if (mode[0] != 'w') return open_at(AT_FDCWD, path.c_str(), name, mode, known_regular);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  Stream* s = new Stream(fd, true, std::strchr(mode, 'b') != nullptr, false);
  s->name_ = name;
  return s;
}

namespace {
// The permissions a file created with 0666 gets under the process's mask.
mode_t new_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}
}  // namespace

Stream* Stream::create_replacing(const std::string& name, const char* mode) {
  std::string path = system_path(name);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return open(name, mode);
    // What a direct open would refuse (a read-only file) stays refused.
    if (::access(path.c_str(), W_OK) != 0) return nullptr;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved) {
      path = resolved;
      std::free(resolved);
    }
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return nullptr;
  // A name longer than the directory can hold is refused now, as a direct
  // open refuses it, not by a failed rename after the whole copy.
  long name_max = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  if (name_max > 0 && base.size() > static_cast<size_t>(name_max)) return nullptr;
  // A name near the system's limit for one name gets a shorter temporary
  // name, so that it can be replaced as it could be written.
  std::string temp = dir + "." + (base.size() <= 200 ? base + "." : std::string()) + "vornik-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::fchmod(fd, new_file_mode()) != 0) {
    // The file keeps mkstemp's owner-only permissions: safe, only narrower.
  }
  Stream* s = new Stream(fd, true, std::strchr(mode, 'b') != nullptr, false);
  s->name_ = name;
  s->target_path_ = path;
  s->temp_path_ = std::move(temp);
  return s;
}

bool Stream::identity(uint64_t* device, uint64_t* inode) const {
  if (fd_ < 0) return false;
  if (identity_ == 0) {
    struct stat st;
    identity_ = -1;
    if (::fstat(fd_, &st) == 0) {
      identity_ = 1;
      device_ = static_cast<uint64_t>(st.st_dev);
      inode_ = static_cast<uint64_t>(st.st_ino);
    }
  }
  *device = device_;
  *inode = inode_;
  return identity_ > 0;
}

void Stream::discard_temporary() {
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

bool Stream::commit() {
  if (temp_path_.empty()) return close();
  flush();
  bool ok = !write_failed_;
  if (::close(fd_) != 0) ok = false;
  fd_ = -1;
  if (ok && ::rename(temp_path_.c_str(), target_path_.c_str()) != 0) ok = false;
  // A failed close or rename is a failed write of the file (reported once).
  if (!ok) {
    report_failure();
    ::unlink(temp_path_.c_str());
  }
  temp_path_.clear();
  delete this;
  return ok;
}

Stream* Stream::open_at(int dir_fd, const char* entry, const std::string& name, const char* mode,
                        bool known_regular) {
  int fd = ::openat(dir_fd, entry, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!known_regular) {
    // A directory opens on POSIX but cannot be read as a file.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
  }
  Stream* s = new Stream(fd, false, std::strchr(mode, 'b') != nullptr, false);
  s->name_ = name;
  return s;
}

Stream* Stream::memory() {
  Stream* s = new Stream(-1, true, true, false);
  s->name_ = "memory";
  return s;
}

bool Stream::rewind() {
  if (writing_ || fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return false;
  in_pos_ = in_len_ = 0;
  pending_ = -1;
  eof_ = raw_eof_ = false;
  return true;
}

Stream* Stream::spool(Stream* in) {
  char tmpl[] = "/tmp/vornik-spool-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) return nullptr;
  ::unlink(tmpl);  // the file lives as long as the descriptor
  Stream* out = new Stream(fd, true, true, false);
  // The file has no name of its own left: a failed write names its source.
  out->name_ = "temporary file for " + in->name_;
  uint8_t chunk[1 << 15];
  for (;;) {
    size_t k = in->read(chunk, sizeof chunk);
    if (k == 0) break;
    out->write(chunk, k);
  }
  out->flush();
  bool ok = !out->write_failed_;
  out->fd_ = -1;  // keep the descriptor for reading
  delete out;
  if (!ok || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return nullptr;
  }
  Stream* s = new Stream(fd, false, true, false);
  s->name_ = in->name_;
  return s;
}

Stream* Stream::std_in() {
  if (!g_stdin) {
    g_stdin = new Stream(0, false, false, true);
    g_stdin->name_ = "StdInp";
  }
  return g_stdin;
}
Stream* Stream::std_out() {
  if (!g_stdout) {
    g_stdout = new Stream(1, true, false, true);
    g_stdout->name_ = "StdOut";
  }
  return g_stdout;
}
Stream* Stream::std_err() {
  if (!g_stderr) {
    g_stderr = new Stream(2, true, false, true);
    g_stderr->unbuffered_ = true;
    g_stderr->name_ = "StdErr";
  }
  return g_stderr;
}
void Stream::flush_standard() {
  if (g_stdout) g_stdout->flush();
  if (g_stderr) g_stderr->flush();
}

void Stream::write_std_out_directly(const char* text, size_t n) {
  if (::write(1, text, n) < 0) {
  }
}

void Stream::reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one.
    int got = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (got >= 0 && got != fd) ::close(got);
  }
}

size_t Stream::raw_read(uint8_t* dst, size_t n) {
  if (raw_eof_ || n == 0) return 0;
  if (standard_ && g_stdout) g_stdout->flush();  // a prompt must show first
  for (;;) {
    ssize_t k = ::read(fd_, dst, n);
    // A short read is no end, not even for a regular file: the files of
    // /proc and /sys, and those of network and FUSE file systems, deliver
    // their contents a piece per call. Only a read of nothing is the end.
    if (k > 0) return static_cast<size_t>(k);
    if (k < 0 && errno == EINTR) continue;
    raw_eof_ = true;
    if (k < 0 && !read_failed_) {
      read_failed_ = true;
      if (read_failure_hook) read_failure_hook(this);
    }
    return 0;
  }
}

// Reads and translates one chunk into dst (n >= 2). A CR or Ctrl-Z that ends
// the raw data is held back (pending) until the next byte tells what it is.
size_t Stream::read(void* dst_v, size_t n) {
  uint8_t* dst = static_cast<uint8_t*>(dst_v);
  size_t out = 0;
  // Buffered bytes (from get/read_line) come first.
  if (in_pos_ < in_len_) {
    size_t k = in_len_ - in_pos_;
    if (k > n) k = n;
    std::memcpy(dst, in_buf_ + in_pos_, k);
    in_pos_ += k;
    return k;
  }
  if (n == 0) return 0;
  if (binary_) {
    // In binary mode, a byte held back by an earlier text read is delivered.
    if (pending_ >= 0) {
      dst[out++] = static_cast<uint8_t>(pending_);
      pending_ = -1;
      if (out == n) return out;
    }
    size_t k = raw_read(dst + out, n - out);
    out += k;
    if (out == 0) eof_ = true;
    return out;
  }
  if (n < 2) {
    // Too small to translate in place: go through the line buffer.
    int c = get();
    if (c < 0) return 0;
    dst[0] = static_cast<uint8_t>(c);
    return 1;
  }
  for (;;) {
    // The raw bytes go straight into dst and are translated where they lie
    // (the translation only moves bytes down).
    size_t have = 0;
    if (pending_ >= 0) {
      dst[0] = static_cast<uint8_t>(pending_);
      pending_ = -1;
      have = 1;
    }
    have += raw_read(dst + have, n - have);
    if (have == 0) {
      eof_ = true;
      return 0;
    }
    if (first_line_end_ == kLineEndUnknown) {
      // A CR held back from the last read is dst[0], so a pair split across
      // two reads is seen whole here.
      if (const void* lf = std::memchr(dst, '\n', have)) {
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(lf) - dst);
        first_line_end_ = at > 0 && dst[at - 1] == '\r' ? kLineEndCrLf : kLineEndLf;
      }
    }
    // A CR that ends the raw data waits for the next byte to tell what it is.
    const bool cr_at_end = dst[have - 1] == '\r';
    size_t w = collapse_crlf_pairs(dst, dst, cr_at_end ? have - 1 : have);
    if (cr_at_end) {
      if (raw_eof_) dst[w++] = '\r';
      else pending_ = '\r';
    } else if (w > 0 && dst[w - 1] == kCtrlZ) {
      // Ctrl-Z as the very last byte of the file is not delivered; before
      // that is known, it waits like a CR.
      if (!raw_eof_) pending_ = kCtrlZ;
      --w;
    }
    // What the read used as room and does not deliver is zeroed, so a caller
    // that keeps zeros behind its data (the record buffer) finds zeros there.
    if (have > w) std::memset(dst + w, 0, have - w);
    if (w > 0) return w;
    if (raw_eof_ && pending_ < 0) {
      eof_ = true;
      return 0;
    }
    // Only a held-back byte so far: read on to decide it.
  }
}

int Stream::get() {
  if (in_pos_ >= in_len_) {
    if (eof_) return -1;
    in_pos_ = 0;
    in_len_ = 0;
    // read() with an empty line buffer reads a fresh chunk.
    size_t k = read(in_buf_, kInBufSize);
    if (k == 0) return -1;
    in_len_ = k;
  }
  return in_buf_[in_pos_++];
}

bool Stream::read_line(std::string& line, size_t max) {
  line.clear();
  while (line.size() < max) {
    if (in_pos_ >= in_len_) {
      int c = get();
      if (c < 0) break;
      --in_pos_;
    }
    const uint8_t* start = in_buf_ + in_pos_;
    size_t avail = in_len_ - in_pos_;
    size_t room = max - line.size();
    if (avail > room) avail = room;
    const void* nl = std::memchr(start, '\n', avail);
    size_t take = nl ? static_cast<size_t>(static_cast<const uint8_t*>(nl) - start) + 1 : avail;
    line.append(reinterpret_cast<const char*>(start), take);
    in_pos_ += take;
    if (nl) return true;
  }
  return !line.empty();
}

void Stream::raw_write(const uint8_t* p, size_t n) {
  if (write_failed_) return;
  if (fd_ < 0) {
    memory_.append(reinterpret_cast<const char*>(p), n);
    if (memory_full_ && memory_.size() >= memory_limit_) memory_full_(this, memory_context_);
    return;
  }
  while (n > 0) {
    ssize_t k = ::write(fd_, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE && this == g_stdout) {
        // The reader went away (`... | head -1`): end quietly, as the
        // usual tools do.
        std::_Exit(0);
      }
      report_failure();
      return;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
}

void Stream::flush() {
  if (!writing_ || out_len_ == 0) return;
  raw_write(out_buf_, out_len_);
  out_len_ = 0;
}

void Stream::write(const void* pv, size_t n) {
  if (!writing_) return;
  const uint8_t* p = static_cast<const uint8_t*>(pv);
  if (this == g_stderr && g_stdout) g_stdout->flush();
  // Only a source read in text mode learns its line ends, so the copy of a
  // CR LF source gets its pairs back also when it goes out untranslated
  // (standard input stays text under -U, standard output does not).
  const bool expand = line_end_source_ && line_end_source_->first_line_end_crlf();
  if (!expand) {
    if (out_len_ + n > kOutBufSize) {
      flush();
      if (n >= kOutBufSize) {
        raw_write(p, n);
        return;
      }
    }
    std::memcpy(out_buf_ + out_len_, p, n);
    out_len_ += n;
  } else if (n <= 64 && out_len_ + 2 * n <= 2 * kOutBufSize) {
    // A short piece (a match, a field, a line end): translated byte by byte,
    // cheaper than a byte search for so few.
    uint8_t* o = out_buf_ + out_len_;
    for (size_t i = 0; i < n; ++i) {
      if (p[i] == '\n') *o++ = '\r';
      *o++ = p[i];
    }
    out_len_ = static_cast<size_t>(o - out_buf_);
    if (out_len_ >= kOutBufSize) flush();
  } else {
    // out_buf_ has room for twice the buffer size, so a chunk of up to
    // kOutBufSize input bytes always fits after translation.
    while (n > 0) {
      size_t chunk = n < kOutBufSize ? n : kOutBufSize;
      if (out_len_ + 2 * chunk > 2 * kOutBufSize) flush();
      out_len_ += expand_line_feeds(p, chunk, out_buf_ + out_len_);
      p += chunk;
      n -= chunk;
      if (out_len_ >= kOutBufSize) flush();
    }
  }
  if (unbuffered_) flush();
}

void Stream::puts(const char* s) { write(s, std::strlen(s)); }

void Stream::put_number(uint64_t value, unsigned width, bool zero_fill) {
  char digits[20];
  size_t n = 0;
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const char pad = zero_fill ? '0' : ' ';
  char text[44];
  constexpr size_t kRoom = sizeof text - sizeof digits;
  size_t fill = width > n ? width - n : 0;
  while (fill > kRoom) {
    // A field wider than any number: the padding goes out in pieces.
    const size_t k = std::min(fill - kRoom, sizeof text);
    std::memset(text, pad, k);
    write(text, k);
    fill -= k;
  }
  std::memset(text, pad, fill);
  std::memcpy(text + fill, digits + sizeof digits - n, n);
  write(text, fill + n);
}

void Stream::printf(const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int k = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (k < 0) return;
  if (static_cast<size_t>(k) < sizeof small) {
    write(small, static_cast<size_t>(k));
    return;
  }
  std::string big(static_cast<size_t>(k) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  write(big.data(), static_cast<size_t>(k));
}

void Stream::set_binary(bool binary) {
  if (binary == binary_) return;
  flush();
  binary_ = binary;
}

bool Stream::close() {
  flush();
  bool ok = !write_failed_;
  if (standard_) return ok;
  if (fd_ >= 0 && ::close(fd_) != 0 && writing_) {
    report_failure();
    ok = false;
  }
  // A file never committed does not take its place.
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  delete this;
  return ok;
}

}  // namespace vornik
