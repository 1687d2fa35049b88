// The run driver: start-up, the per-file loop, the search loop and the end of
// the run. Returns the exit status.
#pragma once

namespace vornik {

int run_driver(int argc, char** argv);

}  // namespace vornik
