// Fuzz target: the pattern-file reader (operator lines, includes, named
// expressions, repeats, replacement strings, terminators), the expansion and
// the building of the search and terminator sets. A built set is then
// written as a compiled file, read back, and both sets search the pattern
// file's own text with its own terminators.
#include "run/compiled_file.h"
#include "fuzz_support.h"

using namespace vornik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init_process();
  fuzz::reset_run_state();
  // Before the descriptor mark: its descriptor outlives the input.
  fuzz::InScratchDir in_scratch;
  const int mark = fuzz::descriptor_mark();
  const std::string name = "p.txt";
  const std::string path = fuzz::write_scratch_file(name, data, size);
  const uint8_t flags = static_cast<uint8_t>(size);
  PatternSet* set = nullptr;
  PatternSet* terminators = nullptr;
  PatternSet* reread = nullptr;
  try {
    read_pattern_source(&name, false, false);
    if (pattern_input.pattern_count) {
      set = build_search_set(flags % 3 == 1, flags % 3 == 2);
      if (pattern_input.terminator_count) terminators = build_terminator_set();
      if (set) {
        PatternSet* t = terminators ? terminators : line_feed_terminators();
        fuzz::scan_file(set, path, kScanBuffer, true, false, true, 24, 0, t);
        fuzz::scan_file(set, path, kScanRecord, false, true, false, 24, 0, t);
        Stream* out = Stream::open("set.cmp", "wb");
        if (!out) std::abort();
        if (!write_compiled_file(set, terminators, out)) std::abort();
        Stream* in = Stream::open("set.cmp", "rb");
        if (!in || in->get() != 0) std::abort();
        run_state.terminators = nullptr;
        reread = read_compiled_file(in);
        fuzz::scan_file(reread, path, kScanBuffer, true, false, true, 24, 0,
                        run_state.terminators ? run_state.terminators : line_feed_terminators());
      }
    }
  } catch (const fuzz::RunEnded&) {
  }
  release_pattern_set(set);
  release_pattern_set(reread);
  fuzz::release_unless_builtin(terminators);
  if (run_state.terminators != terminators) fuzz::release_unless_builtin(run_state.terminators);
  run_state.terminators = nullptr;
  fuzz::close_descriptors_from(mark);
  return 0;
}
