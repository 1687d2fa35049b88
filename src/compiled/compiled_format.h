// The byte layout of a compiled expression file, apart from the run-wide
// records it is gathered from and installed into.
//
// `encode_compiled_file` turns the contents into the file's bytes, the
// file-kind byte included; `decode_compiled_file` reads the bytes that follow
// the file-kind byte back. Decoding trusts nothing in the file: every count
// is checked against the bytes that remain before anything is allocated for
// it, every number that names a node, state, transition, tag table, default
// string or replacement entry must resolve, and the keyword tree is walked
// with an explicit stack. A damaged file yields the status of the section in
// which reading stopped (201 terminator set, 202 anything else) and leaves
// nothing allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/exit_status.h"
#include "patterns/pattern_input.h"

namespace vornik {

struct PatternSet;

enum : int {
  kCompiledOk = 0,
  kCompiledBadTerminators = kExitBadCompiledTerminators,
  kCompiledBadMain = kExitBadCompiledPatterns,
};

// The 43 header characters; a NUL and one insignificant byte follow them.
extern const char kCompiledHeader[];

struct CompiledContents {
  uint32_t pattern_count = 0;
  std::vector<std::string> comments;
  uint32_t terminator_count = 0;
  PatternSet* terminators = nullptr;  // none when terminator_count is 0
  PatternSet* search_set = nullptr;
  uint32_t engine_type = 0;
  std::string mask;  // as stored; empty stands for the default mask
  std::vector<std::string> default_strings;
  std::vector<ReplacementEntry> replacement_table;  // empty: no table
};

// The writer's side does not own the two sets.
std::vector<uint8_t> encode_compiled_file(const CompiledContents& contents);

// Fills `out` (which then owns both sets) and returns kCompiledOk, or returns
// the section status with `out` left without sets. `on_comment` (may be
// null) sees each comment as soon as it has been read.
int decode_compiled_file(const uint8_t* data, size_t size, CompiledContents* out,
                         void (*on_comment)(const std::string& text));

}  // namespace vornik
