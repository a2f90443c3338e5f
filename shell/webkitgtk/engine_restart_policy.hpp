#pragma once

#include <optional>
#include <string_view>

// Pure: which of WebKitGTK's fatal errors the engine restart quirk takes
// (webkitgtk/quirks/engine_restart.cpp); tested by a table in
// tests/shell/recovery_test.cpp.
namespace shell {

// WebKit ends the whole process (a fatal GLib error) when launching a web
// process goes wrong; for the cases known to pass on a second start, the
// process starts itself once more instead.
enum class EngineRestart {
    again,            // a web process died before it said who it was
    without_sandbox,  // the sandbox's bus proxy did not start
};

// What to do about WebKit's fatal `message` in a run that is `this_start`
// (none: the user's own start); none: let it end the process. A run that was
// itself started again keeps the sandbox no longer: the same end twice is a
// sandbox that cannot start here, whatever the trial before it found. A run
// without the sandbox is not started again.
[[nodiscard]] std::optional<EngineRestart> restart_after_engine_error(
    std::string_view message, std::optional<EngineRestart> this_start);

}  // namespace shell
