#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "shell/window.hpp"

namespace shell {

struct Identity {
    std::string product_name;
    std::string package_name;  // short lower-case name; also the asset scheme
    std::string version;
    std::string identifier;  // reverse-domain; names the directories and the instance rendezvous
    // The desktop-shell extension shipped with the app that tells it the chord
    // where no other client may hear keys (GNOME Shell on Wayland); "" for none.
    std::string shell_extension{};
};

// What a page may ask of the shell.
enum class Operation {
    emit,
    listen,
    unlisten,
    close,
    minimize,
    start_dragging,
    toggle_maximize,
    // The double press on a drag region asks for this one.
    internal_toggle_maximize,
};

struct Grant {
    std::string identifier;
    std::vector<std::string> windows;  // exact labels
    std::vector<Operation> operations;
};

using GrantTable = std::vector<Grant>;

// Only pages from the application's own assets ever hold a grant.
[[nodiscard]] bool grant_allows(const GrantTable& table, Operation operation, std::string_view label,
                                bool local_origin);

// The names by which pages spell operations over the bridge.
[[nodiscard]] std::optional<Operation> operation_from_name(std::string_view name);
[[nodiscard]] std::string_view operation_name(Operation operation);

// Writes the next bytes of a body into `out` and returns how many; 0 once
// the body is complete. Called on a worker thread, one call at a time, so
// that producing a large body never holds up the UI thread.
using BodyReader = std::function<Result<std::size_t>(std::span<char> out)>;

struct AssetResponse {
    std::string body;  // the whole body, unless `reader` is set
    std::string content_type;
    std::optional<std::string> content_security_policy;
    // A body produced as it is read, `body_size` bytes long.
    BodyReader reader = {};
    std::size_t body_size = 0;
};

// Answers every request of the application's origin. Must be callable from
// any thread.
using AssetServer = std::function<Result<AssetResponse>(std::string_view path)>;

struct Config {
    Identity identity;
    std::vector<WindowOptions> windows;
    GrantTable grants;
    AssetServer serve;
    // Origin of the pages that hold grants and may be navigated to, e.g.
    // "http://127.0.0.1:1420" for a development build; empty: the compiled-in
    // asset scheme, "<package name>://localhost".
    std::string page_origin{};
    // Development builds only: asked about every page a window is about to
    // show, given its Content-Security-Policy header (empty when it has none).
    // A failure leaves the window without that page.
    std::function<Result<void>(std::string_view content_security_policy)> check_page{};
    // Test builds only: lets WebKitWebDriver drive every window.
    bool automation = false;
};

// The two addresses under which the shell offers its command endpoint to a
// page; a policy's connect-src names exactly these. Both are under the
// shell's own scheme, which the backend answers with a refusal: they reach
// no server, and pages talk to the host over the page channel instead.
[[nodiscard]] std::vector<std::string> command_endpoints();
inline constexpr std::string_view command_endpoint_scheme = "ipc";

}  // namespace shell
