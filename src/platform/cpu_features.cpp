// The processor's features (see cpu_features.h).
#include "platform/cpu_features.h"

#include "platform/byte_kernels.h"

namespace vornik {

namespace {
bool wide_allowed = true;
}  // namespace

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  // The static is initialised on the first call, so later calls reuse the processor's answer.
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return yes;
#else
  return false;
#endif
}

bool cpu_has_ssse3() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
#else
  return false;
#endif
}

// The switch can only narrow the choice: allowing wide vectors has no effect without AVX2. It is
// read afresh on each call.
bool use_wide_vectors() { return cpu_has_avx2() && wide_allowed; }

void allow_wide_vectors(bool allowed) { wide_allowed = allowed; }

}  // namespace vornik
