#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// What the backend found out about the web process sandbox before the first
// web process: its two helper programs, and one trial run of the first.
struct SandboxProbe {
    bool launcher_found = false;   // bwrap
    bool bus_proxy_found = false;  // xdg-dbus-proxy
    // The trial run's failure, as the launcher said it; none when it ran.
    std::optional<std::string> launcher_failure;
};

struct SandboxChoice {
    bool enabled = false;
    // One line for standard error when the sandbox is off; empty when on.
    std::string warning;
};

// On whenever it can start; otherwise off with one line that says why, so
// pages still show rather than a blank window.
[[nodiscard]] SandboxChoice choose_sandbox(const SandboxProbe& probe, std::string_view program);

}  // namespace shell
