// The file buffer's sizes, compiled once per executable: the tiny-buffer
// test build makes read boundaries fall inside records and matches.
#include <cstddef>

namespace vornik {

#ifdef VORNIK_TINY_BUFFER
extern const size_t kFileBufferCapacity = 61;
extern const size_t kFileBufferReserve = 64;
#else
extern const size_t kFileBufferCapacity = 0;  // 0: the normal size search
extern const size_t kFileBufferReserve = 0;
#endif

}  // namespace vornik
