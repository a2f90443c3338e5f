/*
 * Sets up plugins and creates the startup windows in list order, stopping at the first failure
 * without undoing earlier steps.
 */
#include "shell/startup.hpp"

namespace shell {

Result<void> set_up_plugins(const std::vector<Plugin>& plugins, App& app) {
    for (const auto& plugin : plugins) {
        if (!plugin.setup) continue;
        // The error keeps its kind and gains the plugin's name.
        if (auto done = plugin.setup(app); !done) {
            return fail(done.error().kind,
                        "plugin '" + plugin.name + "' failed to set up: " + done.error().message);
        }
    }
    return {};
}

Result<std::optional<std::string>> create_startup_windows(App& app) {
    std::optional<std::string> first;
    for (const auto& options : app.config().windows) {
        if (!options.create_at_startup) continue;
        if (auto created = app.create_window(options); !created) return std::unexpected(created.error());
        // Stays empty when no window is marked for startup, which is still a success.
        if (!first) first = options.label;
    }
    return first;
}

std::string startup_failure_line(const Error& error) { return "Failed to setup app: " + error.message; }

}  // namespace shell
