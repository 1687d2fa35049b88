// Fuzz target: the walk over list files. The data is the list file "l.lst"
// of a small tree (a.txt, b.c, sub/c.txt, sub/deep/d.txt, and the nested list
// file sub/m.lst naming l.lst back); the walk hands out every file as the
// driver asks for them, with the options between files processed.
//
// The data is kept inside the scratch directory: names that could leave it
// (a leading "/" or "\", a drive, "..") are defused before the walk, as the
// walk opens dependent files for writing and this process may run as root.
#include "fuzz_support.h"
#include "input/scan_files.h"
#include "run/scan_walk.h"

using namespace vornik;

namespace {

void make_tree() {
  const std::string& dir = fuzz::scratch_dir();
  mkdir((dir + "sub").c_str(), 0700);
  mkdir((dir + "sub/deep").c_str(), 0700);
  fuzz::write_scratch_file("a.txt", "a\n", 2);
  fuzz::write_scratch_file("b.c", "b\n", 2);
  fuzz::write_scratch_file("sub/c.txt", "c\n", 2);
  fuzz::write_scratch_file("sub/deep/d.txt", "", 0);
  fuzz::write_scratch_file("sub/m.lst", "-n a.txt\n@l.lst\nsub/*.txt\n", 26);
}

bool separator(char c) { return c == '/' || c == '\\'; }
bool name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '*' || c == '?';
}

// Relative names only: a separator must follow a name byte, and ".." is no
// step up.
std::string defuse(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  for (size_t i = 0; i < s.size(); ++i) {
    if (separator(s[i]) && (i == 0 || !name_byte(s[i - 1]) || (i >= 2 && s[i - 1] == '.' && s[i - 2] == '.')))
      s[i] = '_';
    if (i >= 1 && s[i] == '.' && s[i - 1] == '.') s[i] = '_';
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init_process();
  fuzz::reset_run_state();
  // Before the descriptor mark: its descriptor outlives the input.
  fuzz::InScratchDir in_scratch;
  make_tree();
  const int mark = fuzz::descriptor_mark();
  const std::string list = defuse(data, size);
  fuzz::write_scratch_file("l.lst", list.data(), list.size());
  static RecordBuffer stdin_buffer;
  stdin_buffer.file_name = "StdInp";
  stdin_buffer.input = Stream::std_in();
  run_state.stdin_buffer = &stdin_buffer;
  static char program[] = "vornik";
  static char expression[] = "x";
  static char list_word[] = "@l.lst";
  static char sub_list_word[] = "sub/@m.lst";
  char* argv[] = {program, expression, list_word, sub_list_word, nullptr};
  const int argc = (size & 1) ? 4 : 3;
  try {
    use_per_file_options();
    arg_cursor = 2;
    start_scan_walk(argc, argv);
    for (int files = 0;; ++files) {
      if (files > 100000) std::abort();
      RecordBuffer* rb = next_scan_file();
      if (!rb) break;
      release_scan_file(rb);
    }
  } catch (const fuzz::RunEnded&) {
  }
  // A run that ended inside the walk leaves list files and a dependent
  // output open: ending the walk closes them.
  end_scan_file_walk();
  run_state.current_output = Stream::std_out();
  fuzz::close_descriptors_from(mark);
  return 0;
}
