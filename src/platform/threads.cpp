// Processor count and environment settings (see threads.h).
#include "platform/threads.h"

#include <sched.h>

#include <cstdlib>
#include <thread>

namespace vornik {

// Counts processors from the affinity mask, so a pinned process sees only its share, and wraps
// environment lookup and the spin-wait hint.
unsigned processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the count is unknown.
  return n ? n : 1;
}

const char* environment_setting(const char* name) { return std::getenv(name); }

// Compiles to an empty body on other processors.
void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace vornik
