#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "shell/overlay.hpp"
#include "shell/window.hpp"

namespace shell::x11 {

class XWaylandInputShape;

// The X11 side of an overlay window (WindowOptions::overlay): override-redirect,
// so no window manager manages it, and what a manager would have done is done
// here instead. Owned by its window, which forwards to it; main thread only.
class X11Overlay {
public:
    // Draws the page for the shape the window now has (a compositor started or stopped).
    using Redraw = std::function<void(overlay::Shape)>;

    // `window` holds `view`; both outlive the overlay. Cuts the window at once when round.
    X11Overlay(GtkWidget* window, GtkWidget* view, const WindowOptions& options, Redraw redraw);
    ~X11Overlay();
    X11Overlay(const X11Overlay&) = delete;
    X11Overlay& operator=(const X11Overlay&) = delete;

    // The page asks for a move: false when no primary press is held.
    bool start_drag();

    // The input shape while the window lets the pointer through; the caller destroys it.
    [[nodiscard]] cairo_region_t* rest_input_shape() const;
    // The window's input shape was set again (what it takes changed, or it was realized or mapped).
    void input_shape_changed(bool ignore_cursor);

private:
    void apply_shape();
    void raise_soon();
    // A screen locker's window is above the overlay on its monitor (overlay::under_lock).
    [[nodiscard]] bool locked(GdkWindow* gdk) const;

    static void on_realize(GtkWidget*, gpointer);
    static void on_map(GtkWidget*, gpointer);
    static void on_composited_changed(GdkScreen*, gpointer);
    static gboolean on_settle_tick(GtkWidget*, GdkFrameClock*, gpointer);
    void stop_settling();
    static GdkFilterReturn on_root_event(GdkXEvent*, GdkEvent*, gpointer);
    static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer);
    static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer);

    GtkWidget* window_;
    GtkWidget* view_;
    Redraw redraw_;
    bool round_ = false, keep_above_ = false;
    int side_ = 0;           // logical, for the round cut
    bool xwayland_ = false;  // the X server is XWayland, under a Wayland compositor
    overlay::Drag drag_;
    guint raise_source_ = 0;
    bool raise_held_ = false;  // a raise waits for the lock above to go
    guint settle_tick_ = 0;    // a compositor took over: the cut waits for translucent drawing
    GdkWindow* watched_root_ = nullptr;
    GdkScreen* watched_screen_ = nullptr;
    std::unique_ptr<XWaylandInputShape> input_shape_;  // under XWayland only
};

}  // namespace shell::x11
