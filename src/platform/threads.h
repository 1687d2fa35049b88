// What the system tells about running work side by side: the number of
// processors, and the settings a test harness gives through the
// environment.
#pragma once

namespace vornik {

// The processors this process may run on (at least 1).
unsigned processor_count();

// The value of the environment setting `name`, or nullptr. Only test
// harnesses set the ones the program reads.
const char* environment_setting(const char* name);

// A hint to the processor that the caller spins on a value another thread
// will change: it eases the loop's pressure on the core it shares.
void cpu_relax();

}  // namespace vornik
