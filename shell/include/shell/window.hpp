#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/geometry.hpp"
#include "shell/result.hpp"

namespace shell {

class App;

// Sizes here are logical pixels; the backend scales them by the monitor.
struct WindowOptions {
    std::string label;
    std::string page = "index.html";  // path within the application's asset origin
    std::string title;
    Size size{800, 600};
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    std::optional<Point> position;  // physical; none = the system's choice
    bool center = false;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    Rgba background{255, 255, 255, 255};
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focused = true;    // takes the focus when shown
    bool focusable = true;  // can ever take the focus
    bool always_on_top = false;
    bool skip_taskbar = false;
    // Left alone by the desktop's window manager: never framed, focused or
    // listed, and out of reach of the manager's own pointer bindings. It
    // keeps itself above managed windows when always_on_top, and moves
    // itself on start_dragging.
    bool overlay = false;
    // Shown as the disc inscribed in its square: cut to that shape where
    // no compositing manager can show its clear corners.
    bool round = false;
    // The page is zoomed by the desktop's text scale, and the window's sizes
    // grow with it within the monitor's work area. Off: the page is laid out
    // in the window's own logical pixels whatever the text scale.
    bool text_scale = true;
    bool create_at_startup = true;  // only read for windows declared in the configuration
    // Runs in the main frame before the page's own scripts, at every load.
    std::optional<std::string> init_script;
    // PNG images of the window icon, one per size; none = the system's default.
    std::vector<std::string> icons;
};

namespace window_event {
struct Moved {
    Point position;
};
struct Resized {
    Size size;  // physical; also reported on minimize and restore
};
struct Focus {
    bool focused = false;
};
struct CloseRequested {};
struct Destroyed {};
}  // namespace window_event

using WindowEvent = std::variant<window_event::Moved, window_event::Resized, window_event::Focus,
                                 window_event::CloseRequested, window_event::Destroyed>;

// A native window with one web view. Every member may be called from any
// thread: the backend carries the call to the UI thread and waits for it.
class Window {
public:
    virtual ~Window() = default;

    [[nodiscard]] virtual const std::string& label() const = 0;
    // The application this window belongs to; it outlives every window.
    [[nodiscard]] virtual App& app() const = 0;

    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_minimized() = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> toggle_maximize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> close() = 0;
    virtual Result<void> start_dragging() = 0;
    virtual Result<void> set_position(Point physical) = 0;
    virtual Result<void> set_ignore_cursor_events(bool ignore) = 0;

    virtual Result<std::vector<Monitor>> available_monitors() = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
};

}  // namespace shell
