// The processor's features (see cpu_features.h).
#include "platform/cpu_features.h"

namespace vornik {

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return yes;
#else
  return false;
#endif
}

}  // namespace vornik
