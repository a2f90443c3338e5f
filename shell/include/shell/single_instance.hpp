#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell::single_instance {

// Called on the UI thread of the running instance for each later launch.
using Handler =
    std::function<void(App& app, std::vector<std::string> arguments, std::string working_directory)>;

// A later process hands its arguments to the running instance and exits 0
// inside this plugin's set-up, before any later plugin is set up.
[[nodiscard]] Plugin plugin(Handler handler);

}  // namespace shell::single_instance
