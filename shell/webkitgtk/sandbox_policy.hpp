#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// WebKitGTK's web process sandbox and start environment: pure decisions,
// tested by tables (tests/shell/sandbox_test.cpp).
namespace shell {

// What the backend found out about the web process sandbox before the first
// web process: its two helper programs, the buses WebKit would hand to the
// web processes, and one trial of the launch it would make.
struct SandboxProbe {
    bool launcher_found = false;   // bwrap
    bool bus_proxy_found = false;  // xdg-dbus-proxy
    // The trial run's failure, as the launcher said it; none when it ran.
    std::optional<std::string> launcher_failure;
    // An accessibility bus registered for the session (not named by a
    // variable, so it cannot be left out) whose socket does not answer.
    std::optional<std::string> dead_accessibility_bus;
    // A user folder WebKit binds into the sandbox that it cannot bind, said
    // as "<path> (<variable>) <what is wrong>" (see unbindable_folder).
    std::optional<std::string> unbindable_folder;
};

struct SandboxChoice {
    bool enabled = false;
    // One line for standard error when the sandbox is off; empty when on.
    std::string warning;
};

// On whenever it can start; otherwise off with one line that says why, so
// pages still show rather than a blank window.
[[nodiscard]] SandboxChoice choose_sandbox(const SandboxProbe& probe, std::string_view program);

// The files of the unix sockets a D-Bus address names ("unix:path=/run/user/1000/bus,guid=...",
// entries separated by ';'), %-escapes decoded. Other kinds of entry name no file.
[[nodiscard]] std::vector<std::string> bus_socket_paths(std::string_view address);

// Whether every socket the address names answers, as `answers` finds it. WebKit
// binds each one into the proxy's sandbox, and a missing one ends the app.
[[nodiscard]] bool bus_address_answers(std::string_view address,
                                       const std::function<bool(const std::string&)>& answers);

// The variables naming a bus that WebKit would give its web processes.
inline constexpr std::string_view bus_variables[] = {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"};

// Those of `bus_variables` whose address does not answer: the app runs without
// them (it needs neither), where keeping them would kill the sandboxed start.
[[nodiscard]] std::vector<std::string_view> stale_bus_variables(
    const std::function<const char*(std::string_view)>& value,
    const std::function<bool(const std::string&)>& answers);

// The base-directory variables. A relative value is to be ignored (the
// default applies instead); GLib would use it as given, relative to
// whatever folder the app was started from.
inline constexpr std::string_view folder_variables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                                        "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};

// Those of `folder_variables` set to a relative path (or to nothing): the app
// runs without them, before anything reads them.
[[nodiscard]] std::vector<std::string_view> relative_folder_variables(
    const std::function<const char*(std::string_view)>& value);

// What the file system says about a folder, as this user sees it.
struct FolderFacts {
    enum class Kind {
        directory,
        missing,      // nothing there (and, when asked to make it, it could not be made)
        not_folder,   // a file, or a file in the place of one of its parents
        unreachable,  // any other failure to look (a parent this user may not search)
    };
    Kind kind = Kind::missing;
    bool own = false;       // a directory owned by this user
    bool writable = false;  // a directory this user may make files in
};

// The first folder of the user's that WebKit binds into the web processes'
// sandbox and that bwrap cannot bind, which ends the start; said as
// "<variable> <path> <what is wrong>". The configuration, data and cache
// folders count when something other than a folder stands in their place (a
// missing one is left out of the sandbox); the runtime folder, where WebKit
// makes the sandbox's own files, unless it is a folder this user may write in,
// made first if missing. Each is where GLib finds it: `value` (after
// relative_folder_variables), else $HOME's default; the runtime folder's
// default is the cache folder. `facts(path, make)` looks, after making a
// missing folder when `make`. None: every folder can be bound.
[[nodiscard]] std::optional<std::string> unbindable_folder(
    const std::function<const char*(std::string_view)>& value,
    const std::function<FolderFacts(const std::string&, bool)>& facts);

// WebKit opens a remote inspector on a TCP port when these are set; any local
// user could then drive the pages with their grants.
inline constexpr std::string_view inspector_variables[] = {"WEBKIT_INSPECTOR_SERVER",
                                                           "WEBKIT_INSPECTOR_HTTP_SERVER"};

}  // namespace shell
