/*
 * Ties the circle window to the shell. Set-up registers the shared Circle record and the event
 * handlers, then starts a worker that opens the window, places it and stays on as the summon
 * watcher. Clicks, the page's ready event and changes of the main window lead to publish_state,
 * which computes a new CircleState and sends it to the circle's page. Moves go into the record as
 * they happen, and save_placement later carries them to disk.
 */
#include "orvane_core/circle/circle.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

namespace orvane_core::circle {

namespace {

void no_window(const shell::Error& error) {
    std::string line = "circle: no window: " + error.message + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace

shell::Plugin plugin() {
    return shell::Plugin{std::string(PLUGIN_NAME), [](shell::App& app) { return set_up(app); }};
}

// The thread is never joined. The catch covers a failed start; an exception that escapes `body` on
// the new thread ends the process through std::terminate.
void start_detached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::exception& error) {
        std::string line = std::string("circle: unable to start the worker thread: ") + error.what() + "\n";
        std::fputs(line.c_str(), stderr);
        std::abort();
    }
}

// The record is managed before the listeners and the worker exist, since publishing and saving
// return early without it. The lambdas hold `app` by reference, so it has to outlive them. Success
// here says nothing about the window: run_circle reports that failure later on stderr.
shell::Result<void> set_up(shell::App& app, const WorkerStarter& start) {
    // First registration wins; a second Circle is dropped.
    (void)app.states().manage(std::make_shared<Circle>());
    app.listen_any(std::string(EVENT_CLICK), [&app](const shell::Event&) { on_click(app); });
    app.listen_any(std::string(EVENT_READY), [&app](const shell::Event&) { publish_state(app); });
    start([&app] { run_circle(app); });
    return {};
}

void on_window_event(shell::Window& window, const shell::WindowEvent& event) {
    auto& app = window.app();
    const auto& label = window.label();
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            // A move of the circle touches memory alone, so dragging causes no disk writes.
            if (label == CIRCLE_LABEL) {
                if constexpr (std::is_same_v<E, shell::window_event::Moved>) record_move(app, e.position);
            } else if (label == MAIN_LABEL) {
                if constexpr (std::is_same_v<E, shell::window_event::Resized> ||
                              std::is_same_v<E, shell::window_event::Focus>) {
                    // These events do not say whether the window is open; publish_state asks the
                    // window itself.
                    publish_state(app);
                } else if constexpr (std::is_same_v<E, shell::window_event::CloseRequested>) {
                    // Saved before the exit is requested, so that a recorded move is not lost with
                    // the process.
                    save_placement(app);
                    app.exit(0);
                }
            }
        },
        event);
}

// The two failed queries count differently: unknown visibility means closed, while an unknown
// minimized state leaves a visible window open.
bool main_is_open(shell::App& app) {
    auto main = app.get_window(MAIN_LABEL);
    if (!main) return false;
    auto visible = main->is_visible();
    if (!visible || !*visible) return false;
    auto minimized = main->is_minimized();
    return !minimized || !*minimized;
}

CircleState current_state(shell::App& app) {
    auto circle = app.states().get<Circle>();
    return CircleState{circle && circle->called.load(), main_is_open(app)};
}

void publish_state(shell::App& app) {
    if (!app.states().get<Circle>()) return;
    (void)app.emit_to(CIRCLE_LABEL, EVENT_STATE, to_json(current_state(app)));
}

// Results are dropped so that each step is tried even when the one before it failed.
void restore_main(shell::App& app) {
    auto main = app.get_window(MAIN_LABEL);
    if (!main) return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
}

void show_main(shell::App& app) {
    restore_main(app);
    publish_state(app);
}

void on_click(shell::App& app) {
    // A minimized window counts as not open, so a click on the circle restores it instead of
    // hiding it.
    if (main_is_open(app)) {
        if (auto main = app.get_window(MAIN_LABEL)) (void)main->hide();
        publish_state(app);
    } else {
        show_main(app);
    }
}

shell::WindowOptions circle_window_options(shell::App& app) {
    shell::WindowOptions options;
    options.label = std::string(CIRCLE_LABEL);
    // Its own page: React and the circle view, nothing of the main window.
    options.page = "circle.html";
    options.title = app.config().identity.product_name;
    options.size = {CIRCLE_SIDE, CIRCLE_SIDE};
    options.position = std::nullopt;
    options.decorations = false;
    options.transparent = true;
    options.background = shell::Rgba{0, 0, 0, 0};
    options.shadow = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    // Unmanaged, so no window manager's Super + press binding, focus rule or
    // stacking policy can take the summoned circle's clicks or bury it.
    options.overlay = true;
    options.round = true;
    // Its bubble fills its 64 x 64 whatever the desktop's text size.
    options.text_scale = false;
    options.resizable = false;
    options.minimizable = false;
    options.maximizable = false;
    options.closable = true;
    options.focusable = false;
    options.focused = false;
    options.visible = true;
    options.center = false;
    options.init_script = std::string(CIRCLE_INIT_SCRIPT);
    return options;
}

shell::Result<void> open_circle(shell::App& app) {
    auto window = app.create_window(circle_window_options(app));
    if (!window) return std::unexpected(window.error());
    auto& circle = **window;

    // Runs before initial_placement reads the file.
    discard_interrupted_save(app);
    // With no placement to be had, the window stays where the shell put it and the record has no
    // position until a Moved event arrives.
    if (auto placement = initial_placement(app, circle)) {
        // A failed move returns before the record adopts a point the window never reached.
        if (auto moved = circle.set_position(placement->point); !moved) return moved;
        adopt_placement(app, placement->point, placement->from_file);
        // Writes a computed slot to disk; a point that came from the file equals `saved` and is
        // skipped.
        save_placement(app);
    }
    // The mouse passes through until a summons makes summon_tick change this.
    return circle.set_ignore_cursor_events(true);
}

void run_circle(shell::App& app) {
    if (auto opened = open_circle(app); !opened) {
        no_window(opened.error());
        return;
    }
    watch_summon(app);
}

}  // namespace orvane_core::circle
