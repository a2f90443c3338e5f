#pragma once

#include "webkitgtk/sandbox_policy.hpp"

namespace shell::gtk {

// What a trial of the web process sandbox found (see sandbox_trial.cpp).
// Before the first web process; takes up to a few seconds.
[[nodiscard]] SandboxProbe probe_web_sandbox();

}  // namespace shell::gtk
