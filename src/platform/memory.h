// What the program may use of this machine's memory.
#pragma once

#include <cstddef>

namespace vornik {

// The budget of each structure that grows with its input (the automaton
// under construction, the file buffer): a quarter of physical memory, at
// most 4 GiB. Past it a run ends with "No More Memory For Allocation" rather
// than in the system's out-of-memory killer. Asked once.
size_t memory_budget();

}  // namespace vornik
