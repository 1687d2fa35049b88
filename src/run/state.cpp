// The run-wide records.
#include "run/run_state.h"

#include "patterns/pattern_input.h"
#include "platform/file_identity.h"
#include "platform/stream.h"
#include "run/help.h"
#include "run/messages.h"
#include "run/settings.h"

namespace vornik {

// Defines the run's two global records and the host object through which pattern input reaches the
// run: it forwards calls to the run's free functions or touches run_state directly. Files are
// protected by identity, not by name: protect_file stores a device and inode pair, and
// is_protected_file looks a name up by that same pair.
Settings run_settings;
RunState run_state;

void protect_file(const Stream* stream) {
  FileKey key;
  if (stream && regular_file_key_of(stream->fd(), &key))
    run_state.protected_files.insert({key.device, key.inode});
}

namespace {

class TheRun final : public RunHost {
 public:
  const Settings& settings() const override { return run_settings; }
  void message(int entry, const char* argument, bool show_page, int topic, bool ansi,
               int status) override {
    // The qualifier is needed: a bare message would find this member and call itself without end.
    vornik::message(entry, argument, show_page, topic, ansi, status);
  }
  void show_page_and_end(int topic, bool ansi, int status) override {
    vornik::show_page_and_end(topic, ansi, status);
  }
  [[noreturn]] void end_run(int status) override { vornik::end_run(status); }
  Stream* open_and_report(const std::string& name, const char* mode) override {
    return vornik::open_and_report(name, mode);
  }
  void record_open_failure() override { run_state.open_failure = 1; }
  void protect_file(const Stream* stream) override { vornik::protect_file(stream); }
  void set_replacement_mask(const std::string& mask) override { run_state.replacement_mask = mask; }
  const std::string& replacement_mask() const override { return run_state.replacement_mask; }
};

}  // namespace

// The host is built on the first call, so the static initializer below can already use it.
RunHost& run_host() {
  static TheRun the_run;
  return the_run;
}

namespace {

// Pattern input serves this run from the start: in the program and in every
// harness that links the run.
const bool served_from_start = (serve_run(&run_host()), true);

}  // namespace

// A name that yields no key counts as unprotected.
bool is_protected_file(const std::string& name) {
  FileKey key;
  return regular_file_key(name, &key) && run_state.protected_files.count({key.device, key.inode}) != 0;
}

}  // namespace vornik
