// What the processor offers beyond the baseline the program is compiled
// for, asked once: the byte searches choose their widest loop by it.
#pragma once

namespace vornik {

// True on an x86 processor with AVX2 and POPCNT; false elsewhere.
bool cpu_has_avx2();

// True on an x86 processor with SSSE3 (the byte shuffle); false elsewhere.
bool cpu_has_ssse3();

// Whether the byte loops take their AVX2 form: the processor has it and the
// tests have not held them to the narrower one (allow_wide_vectors).
bool use_wide_vectors();

}  // namespace vornik
