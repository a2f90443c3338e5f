/*
 * Picks the restart by matching how a fatal message begins, moving towards no sandbox and then no
 * restart.
 */
#include "engine_restart_policy.hpp"

namespace shell {

std::optional<EngineRestart> restart_after_engine_error(std::string_view message,
                                                        std::optional<EngineRestart> this_start) {
    if (this_start == EngineRestart::without_sandbox) return std::nullopt;
    std::optional<EngineRestart> kind;
    if (message.starts_with("readPIDFromPeer:")) kind = EngineRestart::again;
    if (message.starts_with("Failed to fully launch dbus-proxy") ||
        message.starts_with("Failed to make syncfds for dbus-proxy"))
        kind = EngineRestart::without_sandbox;
    // With this_start at again, a "readPIDFromPeer:" message changes from again to
    // without_sandbox; an unmatched message stays empty.
    if (kind && this_start) kind = EngineRestart::without_sandbox;
    return kind;
}

}  // namespace shell
