// The memory budget (see memory.h).
#include "platform/memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace vornik {

size_t memory_budget() {
  static const size_t budget = [] {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    size_t limit = size_t{4} << 30;
    if (pages <= 0 || page_size <= 0) return limit;
    size_t quarter = static_cast<size_t>(pages) / 4 * static_cast<size_t>(page_size);
    return std::min(quarter, limit);
  }();
  return budget;
}

void* allocate_aligned(size_t bytes, size_t alignment) {
  void* p = nullptr;
  return ::posix_memalign(&p, alignment, bytes) == 0 ? p : nullptr;
}

}  // namespace vornik
