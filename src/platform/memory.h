// What the program may use of this machine's memory.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace vornik {

// The budget of each structure that grows with its input (the automaton
// under construction, the file buffer): a quarter of the memory the process
// may have (the machine's or its control group's limit, whichever is less),
// at most 4 GiB. Past it a run ends with "No
// More Memory For Allocation" rather than in the system's out-of-memory
// killer. Asked once.
size_t memory_budget();

// The rule of memory_budget over the limits given in bytes, 0 standing for
// no limit.
size_t budget_within(std::initializer_list<size_t> limits);

// `bytes` of memory at a multiple of `alignment` (a power of two and a
// multiple of the size of a pointer); nullptr when there is none. It is
// released with std::free and resized with std::realloc, like memory from
// std::malloc (a resized block keeps only malloc's alignment).
void* allocate_aligned(size_t bytes, size_t alignment);

}  // namespace vornik
