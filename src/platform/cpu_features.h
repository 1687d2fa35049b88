// What the processor offers beyond the baseline the program is compiled
// for, asked once: the byte searches choose their widest loop by it.
#pragma once

namespace vornik {

// True on an x86 processor with AVX2 and POPCNT; false elsewhere.
bool cpu_has_avx2();

}  // namespace vornik
