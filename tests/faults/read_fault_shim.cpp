// A read() that fails with EIO, preloaded into the program by the read-error
// tests (LD_PRELOAD): a bad disk without a bad disk.
//
// VORNIK_FAULT_FILE names the file whose reads fail, by the last part of its
// path ("a.txt"), or "-" for descriptor 0; VORNIK_FAULT_AFTER is how many of
// its bytes are delivered first. A read that would go past that number fails
// whole, so that a regular file never reads short (which its reader takes
// for its end). When VORNIK_FAULT_LOADED names a file, it is created at
// load time: the test tells from it that the preload took effect.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFn = ssize_t (*)(int, void*, size_t);

ReadFn real_read() {
  static ReadFn fn = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  return fn;
}

constexpr int kMaxFd = 1024;
size_t delivered[kMaxFd];

bool is_fault_file(int fd) {
  const char* want = std::getenv("VORNIK_FAULT_FILE");
  if (!want || fd < 0 || fd >= kMaxFd) return false;
  if (std::strcmp(want, "-") == 0) return fd == 0;
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = 0;
  size_t len = std::strlen(want);
  return static_cast<size_t>(n) > len && path[n - len - 1] == '/' && std::strcmp(path + n - len, want) == 0;
}

__attribute__((constructor)) void announce() {
  const char* marker = std::getenv("VORNIK_FAULT_LOADED");
  char path[64];
  // Without /proc the fault file cannot be recognised: stay silent, so the
  // test reports itself skipped.
  if (!marker || readlink("/proc/self/exe", path, sizeof path) <= 0) return;
  int fd = open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t n) {
  if (is_fault_file(fd)) {
    const char* after = std::getenv("VORNIK_FAULT_AFTER");
    size_t limit = after ? std::strtoul(after, nullptr, 10) : 0;
    if (delivered[fd] + n > limit) {
      errno = EIO;
      return -1;
    }
    ssize_t k = real_read()(fd, buf, n);
    if (k > 0) delivered[fd] += static_cast<size_t>(k);
    return k;
  }
  return real_read()(fd, buf, n);
}
