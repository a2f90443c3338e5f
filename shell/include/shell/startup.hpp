#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

// Start-up as every backend runs it; the backend brings up its engine before
// and runs its loop after.

// Each plugin's set-up in registration order. The first failure stops the
// rest and is the build's error, naming the plugin.
[[nodiscard]] Result<void> set_up_plugins(const std::vector<Plugin>& plugins, App& app);

// The configured windows marked create_at_startup, in order, through
// App::create_window: the label of the first one made, none when none is
// marked. The first failure stops the rest.
[[nodiscard]] Result<std::optional<std::string>> create_startup_windows(App& app);

// The line a backend prints before it aborts when a start-up window failed.
[[nodiscard]] std::string startup_failure_line(const Error& error);

}  // namespace shell
