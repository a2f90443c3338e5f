#pragma once

#include <gtk/gtk.h>

namespace shell::x11 {

// An overlay's input shape under XWayland, for a compositor that drops it at
// each commit (see xwayland_input_shape.cpp). Only made under XWayland.
class XWaylandInputShape {
public:
    // `window` outlives it.
    explicit XWaylandInputShape(GtkWidget* window);
    ~XWaylandInputShape();
    XWaylandInputShape(const XWaylandInputShape&) = delete;
    XWaylandInputShape& operator=(const XWaylandInputShape&) = delete;

    // The input shape while the window lets the pointer through; the caller destroys it.
    [[nodiscard]] cairo_region_t* rest_shape() const;
    // The window's input shape was set again, letting the pointer through or not.
    void changed(bool ignore_cursor);

private:
    void watch_frames();
    void schedule_moves();
    void move_in_place();
    void set_rest_shape();

    static gboolean on_draw(GtkWidget*, cairo_t*, gpointer);
    static void on_before_paint(GdkFrameClock*, gpointer);
    static void on_after_paint(GdkFrameClock*, gpointer);

    GtkWidget* window_;
    bool ignore_cursor_ = false;
    GdkFrameClock* paint_clock_ = nullptr;
    gulong draw_handler_ = 0, before_paint_handler_ = 0, after_paint_handler_ = 0;
    bool rest_corner_ = false;  // the shape at rest is the corner pixel, else empty
    bool drew_ = false;         // the frame being painted drew the window (a commit)
    int frames_to_move_ = 0;    // frames still to run before the next move
    int moves_left_ = 0;
};

}  // namespace shell::x11
