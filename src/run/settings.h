// The run's settings: the one record the option processor fills as it goes.
#pragma once

#include "common/settings.h"

namespace vornik {

extern Settings run_settings;

}  // namespace vornik
