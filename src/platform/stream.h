// Streams with the text and binary modes of the original platform.
//
// POSIX has no text mode, so the translation is made here, for every stream
// the program opens or inherits. Text reading delivers each CR LF pair as one
// LF (also when the pair is split across two reads) and drops a Ctrl-Z that is
// the very last byte of the file; text writing writes each LF as this host's
// line end, LF, unless the stream has been told to keep the line ends of the
// file it copies (the replacement copy of a CR LF file), when each LF is
// written as CR LF. Binary streams pass bytes unchanged. Switching a stream's
// mode flushes what was written in the old mode first. Standard input, output
// and error start in text mode. Write failures are remembered on the stream
// (`failed()`), so the caller can report them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornik {

class Stream {
 public:
  // Opens a file. Mode is "r", "rb", "w" or "wb"; both "/" and "\" separate
  // directories in the name, and a leading drive ("c:") is left out.
  // Returns nullptr when the file cannot be opened. For reading,
  // `known_regular` is open_at's: a listing's status already told.
  static Stream* open(const std::string& name, const char* mode, bool known_regular = false);
  // Creates a file ("w" or "wb") that takes the place of `name` only when it
  // is complete: it is written under a hidden temporary name in the same
  // directory (".NAME.vornik-XXXXXX", or ".vornik-XXXXXX" for a long NAME)
  // and `commit()` renames it over `name`;
  // `close()` without a commit removes it, so a run that fails or ends early
  // never leaves part of a file under `name` and never loses what `name`
  // held. A `name` that is a symbolic link has the file it leads to
  // replaced; a `name` that exists as anything but a regular file (a device,
  // a FIFO) is opened and written directly. Refuses (nullptr) an existing
  // `name` that could not be opened for writing, as a direct open would.
  // The new file gets the permissions of a newly created file.
  static Stream* create_replacing(const std::string& name, const char* mode);
  // Flushes, closes and puts the file in its place; false (the temporary
  // file removed, `name` untouched) when a write, the close or the rename
  // failed. A stream opened otherwise is simply closed.
  bool commit();
  // Removes the temporary file of a stream made by create_replacing, and
  // nothing else: no flush, no allocation (a run ending at once for want
  // of memory calls it).
  void discard_temporary();

  // Opens a file for reading ("r" or "rb") by its system name `entry`
  // relative to the open directory `dir_fd` (or AT_FDCWD); `name` is the
  // name kept for the stream. `known_regular` tells that the caller's own
  // status of the entry found a regular file, which spares the status call
  // that otherwise tells a directory (never opened) from a file. Every
  // stream is read until a read delivers nothing.
  static Stream* open_at(int dir_fd, const char* entry, const std::string& name,
                         const char* mode, bool known_regular);

  // Reads up to n bytes (translated in text mode). Returns the count; 0 means
  // end of input, or a read error (then `read_failed()`: the stream reads
  // nothing more, so the bytes after the failure are never taken for data).
  // Bytes of dst past the count that the translation used as room are left
  // zero.
  size_t read(void* dst, size_t n);
  // Reads one line into `line` (including its LF, when one was read), at most
  // `max` bytes; returns false at end of input with nothing read.
  bool read_line(std::string& line, size_t max);
  // Reads one byte, or -1 at end of input.
  int get();
  bool at_end() const { return eof_; }

  void write(const void* p, size_t n);
  void write(const std::string& s) { write(s.data(), s.size()); }
  void put(char c) { write(&c, 1); }
  void puts(const char* s);
  // printf-style formatted output (used with the system's fixed formats).
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // An unsigned number in decimal, right-aligned in `width` places filled
  // with blanks (or zeros): printf's "%*u" (or "%0*u") without the format
  // parsing, for the fields written once per match.
  void put_number(uint64_t value, unsigned width = 0, bool zero_fill = false);
  void flush();

  bool binary() const { return binary_; }
  void set_binary(bool binary);

  // True when text reading has delivered a line end and the first one it
  // delivered was read as a CR LF pair.
  bool first_line_end_crlf() const { return first_line_end_ == kLineEndCrLf; }
  // While set, text writing follows `source`: each LF is written as CR LF
  // once the first line end read from `source` was a CR LF pair. The source
  // must outlive the link; nullptr ends it.
  void set_line_ends_from(const Stream* source) { line_end_source_ = source; }
  const Stream* line_ends_from() const { return line_end_source_; }

  // Flushes and closes; returns false when a write or the close failed.
  // Deletes the stream object unless it is one of the standard streams.
  bool close();

  bool failed() const { return write_failed_; }
  bool read_failed() const { return read_failed_; }
  // The name the stream was opened with ("StdInp", "StdOut", "StdErr" for
  // the standard streams).
  const std::string& name() const { return name_; }
  // Called once per stream, at its first failed write or close. A broken
  // pipe on standard output never reaches it: the run then ends quietly.
  static void (*write_failure_hook)(Stream* stream);
  // Called once per stream, at its first failed read.
  static void (*read_failure_hook)(Stream* stream);
  bool is_standard() const { return standard_; }
  int fd() const { return fd_; }
  // The device and inode of the file the stream is open on, asked of the
  // system once per stream: an open descriptor keeps its file, and the run
  // asks for every scan file whether it is where the output goes. False
  // for a closed stream or one the system cannot tell.
  bool identity(uint64_t* device, uint64_t* inode) const;

  // A binary output stream that collects what is written in memory.
  static Stream* memory();
  std::string& memory_data() { return memory_; }
  // Once a memory stream holds `limit` bytes or more, each write that
  // reaches its sink calls `full(stream, context)`, which may empty
  // memory_data() (or wait until someone else has) and set a new limit.
  void set_memory_limit(size_t limit, void (*full)(Stream* stream, void* context), void* context) {
    memory_limit_ = limit;
    memory_full_ = full;
    memory_context_ = context;
  }
  // Starts reading again from the first byte; false when the stream cannot
  // seek (a pipe or a terminal).
  bool rewind();
  // Copies what is left of `in` (as it reads) into a temporary file and
  // returns that file open for binary reading, or nullptr.
  static Stream* spool(Stream* in);

  // The three standard streams, in text mode at start.
  static Stream* std_in();
  static Stream* std_out();
  static Stream* std_err();
  // Flushes every standard stream (used before the run ends).
  static void flush_standard();
  // Writes the text to standard output's descriptor, past the stream and
  // without allocating anything: the last words of a run that has no
  // memory left. Failures are ignored.
  static void write_std_out_directly(const char* text, size_t n);
  // Opens /dev/null on each of descriptors 0 to 2 that is closed, the wrong
  // way round (standard input for writing, the outputs for reading), so that
  // no file the run opens becomes a standard stream and using a closed one
  // fails as it would have.
  static void reserve_standard_descriptors();

  ~Stream();

 private:
  Stream(int fd, bool writing, bool binary, bool standard);
  size_t raw_read(uint8_t* dst, size_t n);
  void raw_write(const uint8_t* p, size_t n);

  void report_failure();

  std::string name_;
  std::string memory_;  // the sink of a memory stream (fd_ is -1)
  size_t memory_limit_ = 0;
  void (*memory_full_)(Stream* stream, void* context) = nullptr;
  void* memory_context_ = nullptr;
  // Of create_replacing: the file's system name and its temporary name.
  std::string target_path_;
  std::string temp_path_;
  int fd_;
  mutable int8_t identity_ = 0;  // 0 not asked yet, 1 known, -1 unknown
  mutable uint64_t device_ = 0;
  mutable uint64_t inode_ = 0;
  bool writing_;
  bool binary_;
  bool standard_;
  bool eof_ = false;
  bool write_failed_ = false;
  bool read_failed_ = false;
  bool unbuffered_ = false;
  // Read side: bytes read from the file but not yet delivered.
  uint8_t* in_buf_ = nullptr;
  size_t in_pos_ = 0;
  size_t in_len_ = 0;
  bool raw_eof_ = false;
  int pending_ = -1;  // a CR or Ctrl-Z held back in text reading
  enum : uint8_t { kLineEndUnknown, kLineEndLf, kLineEndCrLf };
  uint8_t first_line_end_ = kLineEndUnknown;
  // Write side.
  uint8_t* out_buf_ = nullptr;
  size_t out_len_ = 0;
  const Stream* line_end_source_ = nullptr;
};

}  // namespace vornik
