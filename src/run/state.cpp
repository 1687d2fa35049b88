// The run-wide records.
#include "run/run_state.h"
#include "run/settings.h"

namespace vornik {

Settings run_settings;
RunState run_state;

}  // namespace vornik
