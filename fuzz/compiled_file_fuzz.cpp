// Fuzz target: the compiled-file reader. The data is a compiled file after
// its kind byte; whatever set the reader accepts is then searched, since a
// reader that lets a damaged automaton or keyword machine through is as
// faulty as one that crashes itself.
#include "run/compiled_file.h"
#include "fuzz_support.h"

using namespace vornik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init_process();
  fuzz::reset_run_state();
  const int mark = fuzz::descriptor_mark();
  std::string file(1, '\0');
  file.append(reinterpret_cast<const char*>(data), size);
  std::string path = fuzz::write_scratch_file("set.cmp", file.data(), file.size());
  PatternSet* set = nullptr;
  try {
    Stream* in = Stream::open(path, "rb");
    if (!in) std::abort();
    in->get();
    set = read_compiled_file(in);
    fuzz::scan_everywhere(set, "ab\nfoo bar\n\tx1;y2,\r\nzzz 0123 ABC", static_cast<uint8_t>(size));
    if (run_state.terminators && run_state.terminators != line_feed_terminators())
      fuzz::scan_file(run_state.terminators, fuzz::scratch_dir() + "scan.dat", kScanBuffer, true,
                      false, true, 16, 0, line_feed_terminators());
  } catch (const fuzz::RunEnded&) {
  }
  release_pattern_set(set);
  fuzz::release_unless_builtin(run_state.terminators);
  run_state.terminators = nullptr;
  fuzz::close_descriptors_from(mark);
  return 0;
}
