// The memory budget (see memory.h).
#include "platform/memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vornik {

namespace {

// The limit written in a control-group file ("max", or a number of bytes);
// 0 when there is none or the file cannot be read.
size_t limit_in_file(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  unsigned long long bytes = 0;
  bool read = std::fscanf(f, "%llu", &bytes) == 1;
  std::fclose(f);
  return read ? static_cast<size_t>(std::min<unsigned long long>(bytes, SIZE_MAX)) : 0;
}

// The limit of the process's own control group, which a container's view
// need not show at the root of the mount: the group's path is read from
// /proc/self/cgroup ("0::PATH" for version 2, "N:memory:PATH" for version 1).
size_t limit_of_own_group() {
  FILE* f = std::fopen("/proc/self/cgroup", "r");
  if (!f) return 0;
  size_t least = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string file;
    if (text.rfind("0::", 0) == 0) file = "/sys/fs/cgroup" + text.substr(3) + "/memory.max";
    size_t memory = text.find(":memory:");
    if (memory != std::string::npos)
      file = "/sys/fs/cgroup/memory" + text.substr(memory + 8) + "/memory.limit_in_bytes";
    if (file.empty() || file.find("/../") != std::string::npos) continue;
    size_t limit = limit_in_file(file.c_str());
    if (limit && (!least || limit < least)) least = limit;
  }
  std::fclose(f);
  return least;
}

}  // namespace

size_t budget_within(std::initializer_list<size_t> limits) {
  size_t least = 0;
  for (size_t limit : limits)
    if (limit && (!least || limit < least)) least = limit;
  const size_t cap = size_t{4} << 30;
  return least ? std::min(least / 4, cap) : cap;
}

size_t memory_budget() {
  static const size_t budget = [] {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    size_t physical = pages > 0 && page_size > 0
                          ? static_cast<size_t>(pages) * static_cast<size_t>(page_size)
                          : 0;
    // A container's memory limit ends a run that passes it with the system's
    // killer, which no status tells from a crash: it bounds the budget like
    // the machine's memory does. (A resource limit of the process needs no
    // such care: an allocation past it fails, and the run ends with its
    // message.)
    return budget_within({physical, limit_in_file("/sys/fs/cgroup/memory.max"),
                          limit_in_file("/sys/fs/cgroup/memory/memory.limit_in_bytes"),
                          limit_of_own_group()});
  }();
  return budget;
}

void* allocate_aligned(size_t bytes, size_t alignment) {
  void* p = nullptr;
  return ::posix_memalign(&p, alignment, bytes) == 0 ? p : nullptr;
}

}  // namespace vornik
