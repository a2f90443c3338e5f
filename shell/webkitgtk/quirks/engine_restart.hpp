#pragma once

#include <optional>

#include "webkitgtk/engine_restart_policy.hpp"

namespace shell::gtk {

// Installs the one restart after WebKit's known fatal launch errors (see
// engine_restart.cpp). First thing at start: it reads this run's marker.
void restart_on_engine_abort();
// Why this run is the restart of an earlier one, if it is.
std::optional<EngineRestart> engine_restart_reason();

}  // namespace shell::gtk
