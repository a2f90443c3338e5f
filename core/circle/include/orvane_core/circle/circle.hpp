#pragma once

#include <functional>
#include <string_view>

#include "orvane_core/circle/placement.hpp"
#include "orvane_core/circle/state.hpp"
#include "orvane_core/circle/summon.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"
#include "tavik/contract.hpp"

// The circle window and its state protocol with the page inside it.
//
// Host assembly:
//   shell::Builder{}
//     .plugin(shell::single_instance::plugin(on_second_launch))   // first
//     .plugin(orvane_core::circle::plugin())
//     .on_window_event([](shell::Window& w, const shell::WindowEvent& e) {
//         orvane_core::circle::on_window_event(w, e);
//     })
// and the second-launch handler calls orvane_core::circle::show_main(app).
namespace orvane_core::circle {

inline constexpr std::string_view PLUGIN_NAME = "orvane-circle";
inline constexpr std::string_view CIRCLE_LABEL = "circle";
inline constexpr std::string_view MAIN_LABEL = "main";

// Named once for the host and the pages (contract/constants.json).
inline constexpr std::string_view EVENT_READY = tavik::contract::circle_ready;
inline constexpr std::string_view EVENT_CLICK = tavik::contract::circle_click;
inline constexpr std::string_view EVENT_STATE = tavik::contract::circle_state;

// Marks the circle page's root element before the page's own scripts run, with the
// contract's window mark (tests/contract checks that it is that one).
inline constexpr std::string_view CIRCLE_INIT_SCRIPT =
    "(function () { var mark = function () { if (document.documentElement) "
    "document.documentElement.dataset.ovWindow = 'circle'; return !!document.documentElement; }; "
    "if (!mark()) new MutationObserver(function (_, o) { if (mark()) o.disconnect(); })"
    ".observe(document, { childList: true }); })();";

// The plugin "orvane-circle": its set-up registers `Circle`, the two page
// listeners and starts the circle worker.
[[nodiscard]] shell::Plugin plugin();

// How set-up starts the worker; the default runs it on a detached thread and
// aborts the process when no thread can be started.
using WorkerStarter = std::function<void(std::function<void()> body)>;
void start_detached(std::function<void()> body);
shell::Result<void> set_up(shell::App& app, const WorkerStarter& start = start_detached);

// The application's one window-event listener, on the UI thread.
void on_window_event(shell::Window& window, const shell::WindowEvent& event);

// "main" exists, is visible and is not minimized. A failed visibility query
// counts as not open, a failed minimized query as not minimized.
[[nodiscard]] bool main_is_open(shell::App& app);
[[nodiscard]] CircleState current_state(shell::App& app);

// Sends the current state to the circle window; nothing before `Circle` is registered.
void publish_state(shell::App& app);

// Unminimize, show and focus "main" when it exists; outcomes ignored.
void restore_main(shell::App& app);
// restore_main, then publish_state even without a main window. The
// second-launch handler is exactly this.
void show_main(shell::App& app);

// Hides an open main window, else brings it back; publishes either way.
void on_click(shell::App& app);

// Options of the circle window.
[[nodiscard]] shell::WindowOptions circle_window_options(shell::App& app);

// Builds the circle window, places it, records and saves the placement and
// makes it let the mouse through.
shell::Result<void> open_circle(shell::App& app);

// The worker: open_circle, then watch_summon. On a failure writes
// "circle: no window: <error>" to stderr and returns.
void run_circle(shell::App& app);

}  // namespace orvane_core::circle
