#include "engine_restart_policy.hpp"

namespace shell {

std::optional<EngineRestart> restart_after_engine_error(std::string_view message) {
    if (message.starts_with("readPIDFromPeer:")) return EngineRestart::again;
    if (message.starts_with("Failed to fully launch dbus-proxy") ||
        message.starts_with("Failed to make syncfds for dbus-proxy"))
        return EngineRestart::without_sandbox;
    return std::nullopt;
}

}  // namespace shell
