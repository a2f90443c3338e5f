#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/config.hpp"
#include "shell/result.hpp"

namespace shell {

// Decisions for what a page can start through the web platform rather than
// through its calls. Refused actions change nothing and show nothing.

// The origin the shell serves the compiled-in assets under:
// "<package name>://localhost". No trailing "/".
[[nodiscard]] std::string asset_origin(const Config& config);
// The origin of the application's pages for `config`: its page_origin, or
// the asset origin. No trailing "/".
[[nodiscard]] std::string page_origin(const Config& config);

// `uri` is on `origin` (given with or without its trailing "/"): the origin
// itself, or followed by "/", "?" or "#". "tavik://localhost.evil/" is not.
[[nodiscard]] bool is_on_origin(std::string_view uri, std::string_view origin);

// The engine's pattern for scripts that run only on pages of `origin`. Its
// patterns carry no port (one with a port matches nothing), so the scripts
// themselves check the whole origin too.
[[nodiscard]] std::string user_script_pattern(std::string_view origin);

enum class NavigationKind { link, form_submission, back_forward, reload, other };

// Top-level and frame navigations alike stay on the application's origin;
// about:, data:, blob:, file: and every network scheme are refused, and so is
// every form submission.
[[nodiscard]] bool navigation_allowed(std::string_view uri, NavigationKind kind, std::string_view origin);

// window.close() is the close operation by another road: the grant decides.
[[nodiscard]] bool page_close_allowed(const GrantTable& grants, std::string_view label, bool local_origin);

enum class ScriptDialog { alert, confirm, prompt, before_unload };

// No dialog is shown; the page reads the answer a dismissed dialog gives,
// and a page cannot hold its window with a beforeunload question.
struct DialogAnswer {
    bool confirmed = false;
};
[[nodiscard]] DialogAnswer script_dialog_answer(ScriptDialog dialog);

// Context menu items the shipped pages may show: editing only. Navigation,
// reload, inspection, downloads and media items are dropped; no menu at all
// when nothing is left.
enum class MenuItem {
    copy,
    cut,
    paste,
    paste_plain,
    remove,
    select_all,
    undo,
    redo,
    spelling,
    input_method,
    other
};
[[nodiscard]] bool menu_item_allowed(MenuItem item);

// The rest of what a page can ask of the web platform, one name each so the
// backend asks before it lets the engine act. Each is refused today: a
// shipped page needs none of them, and each would reach past the grant
// table (other windows, the user's files, devices, the network).
enum class PageRequest {
    new_window,      // window.open, target=_blank, a script opening windows by itself
    print,           // window.print()
    fullscreen,      // requestFullscreen
    pointer_lock,    // requestPointerLock (a permission request to the engine)
    file_chooser,    // <input type=file>
    colour_chooser,  // <input type=color>
    drop,            // files or text dropped onto the window by other applications
    download,        // <a download>, a response the view cannot show
    permission,      // geolocation, notifications, camera, clipboard read, ...; and their queries
    notification,    // a notification shown by the engine
    media_capture,   // getUserMedia and WebRTC
    clipboard,       // script access to the clipboard (execCommand copy and paste)
    preconnect,      // <link rel=preconnect>, DNS prefetch: connections the policy never sees
    frame,           // <iframe>, <frame>, <object>, <embed>: a document beside the page's own
    worker,          // dedicated and shared workers: scripts beside the page's own
};
[[nodiscard]] bool page_request_allowed(PageRequest request);

// The policy that keeps a document of the asset origin that is not a page
// inert, whatever it is shown in: it loads nothing, runs no script and has an
// origin of its own, so no page can reach into it either.
inline constexpr std::string_view inert_document_policy = "default-src 'none'; sandbox";

// The policy a page is sent with beside its own, refusing the frames, objects
// and workers that page_request_allowed refuses; empty when it refuses none.
// A frame the policy cannot stop (srcdoc, about:blank, one written by a
// script) takes the page's policies, and so this one, with it.
[[nodiscard]] std::string child_context_policy();

// The Content-Security-Policy header of an asset response: the server's own
// policy if it gave one, and then the child-context policy for a page
// (text/html) or the inert policy for anything else. Several policies are
// joined by ", ", and the engine enforces each.
[[nodiscard]] std::string asset_response_policy(std::string_view content_type,
                                                const std::optional<std::string>& own_policy);

// The longest asset request address the shell reads; longer ones are refused
// before anything is copied.
inline constexpr std::size_t max_request_uri_bytes = 8 * 1024;

// The asset path of a request for `uri` on `origin`: "/" for the bare origin,
// without query or fragment, still percent-encoded. Refuses other origins and
// over-long addresses.
[[nodiscard]] Result<std::string_view> asset_request_path(std::string_view uri, std::string_view origin);

}  // namespace shell
