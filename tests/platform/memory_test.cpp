// Aligned memory: on the boundary asked for, and a block that std::realloc
// grows and std::free releases like any other (the file buffer grows so).
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vornik {
namespace {

TEST(AllocateAligned, GivesTheBoundaryAndGrowsWithRealloc) {
  for (size_t alignment : {sizeof(void*), size_t{64}, size_t{4096}}) {
    for (size_t bytes : {size_t{1}, size_t{61}, size_t{1} << 18}) {
      auto* p = static_cast<uint8_t*>(allocate_aligned(bytes, alignment));
      ASSERT_NE(p, nullptr) << bytes << " at " << alignment;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << bytes << " at " << alignment;
      std::memset(p, 0x5a, bytes);
      auto* q = static_cast<uint8_t*>(std::realloc(p, bytes * 3));
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(q[0], 0x5a);
      EXPECT_EQ(q[bytes - 1], 0x5a);
      std::free(q);
    }
  }
}

TEST(MemoryBudget, AQuarterOfTheLeastLimitAtMostFourGiB) {
  const size_t GiB = size_t{1} << 30;
  struct Case {
    std::initializer_list<size_t> limits;
    size_t budget;
  } cases[] = {
      {{64 * GiB, 0, 0}, 4 * GiB},          // a large machine: the cap
      {{8 * GiB, 0, 0}, 2 * GiB},           // the machine's quarter
      {{64 * GiB, 2 * GiB, 0}, GiB / 2},    // a container's limit
      {{64 * GiB, 0, GiB}, GiB / 4},        // a version-1 group's limit
      {{2 * GiB, 16 * GiB, 0}, GiB / 2},    // a limit above the machine
      {{0, 0, 0}, 4 * GiB},                 // nothing known
      {{SIZE_MAX, SIZE_MAX / 2, 0}, 4 * GiB},
  };
  for (const auto& c : cases) EXPECT_EQ(budget_within(c.limits), c.budget);
  EXPECT_GT(memory_budget(), 0u);
  EXPECT_LE(memory_budget(), 4 * GiB);
}

}  // namespace
}  // namespace vornik
