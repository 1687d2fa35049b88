// The help display: looks a topic up in the generated page table, expands its
// stored page and writes the text in chunks of 21 lines to standard output
// (see help.h and help_pages.h).
#include "run/help.h"

#include <array>

#include "common/work_text.h"
#include "platform/stream.h"
#include "run/help_pages.h"
#include "run/messages.h"
#include "run/settings.h"

namespace vornik {

namespace {

// Collects expanded text in the work buffer and writes it every 21 lines (or
// when the buffer is full); the line count restarts with every write.
class ChunkWriter {
 public:
  explicit ChunkWriter(Stream* out) : out_(out) {}
  void operator()(uint8_t byte) {
    buffer_[length_++] = static_cast<char>(byte);
    if (byte == '\n') ++lines_;
    if (lines_ == kChunkLines || length_ == buffer_.size()) {
      out_->write(buffer_.data(), length_);
      length_ = 0;
      lines_ = 0;
    }
  }
  // Text still held goes out with a line feed; after a page that ended
  // right after a written chunk nothing more is written.
  void finish() {
    if (length_ == 0) return;
    out_->write(buffer_.data(), length_);
    out_->put('\n');
    length_ = 0;
  }

 private:
  Stream* out_;
  std::array<char, kWorkTextSize> buffer_;
  size_t length_ = 0;
  int lines_ = 0;
};

}  // namespace

const HelpPage* find_help_page(int topic) {
  if (topic == 0) topic = '?';
  for (size_t i = 0; i < kHelpPageCount; ++i)
    if (kHelpPages[i].topic == topic) return &kHelpPages[i];
  return nullptr;
}

void expand_page(const uint8_t* stored, Stream* out) {
  ChunkWriter writer(out);
  expand_stored(
      stored, nullptr, [](void* context, uint8_t byte) { (*static_cast<ChunkWriter*>(context))(byte); }, &writer,
      nullptr);
  writer.finish();
}

void show_page_and_end(int topic, bool ansi, int status) {
  Stream* out = message_stream();
  // The page starts at the top of a cleared screen.
  if (ansi) out->printf("\033[2J\033[H%s", run_settings.normal_sequence);
  if (const HelpPage* page = find_help_page(topic)) expand_page(page->stored, out);
  if (ansi) out->puts(run_settings.end_sequence);
  if (status != 0) end_run(status);
}

}  // namespace vornik
