// Quirk: an X window's input shape under GNOME 43's compositor.
//
// Where: an overlay window on an X server that is XWayland (its extension, or
// XWAYLAND<n> output names: the compositor cannot be told apart, so every
// XWayland gets it). Needed under mutter 43 (Debian 12's GNOME).
//
// Why: that compositor resets an X window's input region to the whole window
// at each commit of its surface (every frame drawn, every move), and applies
// the X input shape again only at a commit that follows a change of the shape
// it has already taken in: a click-through overlay would soon take every
// click over it. It also looks again at what lies under a pointer that does
// not move only when some window moves.
//
// What: the shape at rest alternates at each frame between nothing and one
// pixel in a corner (outside the round page, where a click does nothing
// either way), and once two frames have gone by without drawing after one
// that drew, the overlay moves one pixel there and back, twice: a commit that
// follows an alternation the compositor has seen. The same moves follow each
// change of what the window takes, so the pointer is looked under again.
//
// Proven by: tests/e2e/wayland.test.mjs (click-through at rest and the
// summoned click, with the pointer resting on the circle or not) and
// tests/e2e/wayland_gnome_shell.test.mjs (ten clicks in ten through the
// circle at rest).
//
// Remove when: the compositor takes the X input shape at every commit and
// looks under a still pointer again when it changes, so both suites pass
// with this off.
#include "x11/quirks/xwayland_input_shape.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace shell::x11 {

XWaylandInputShape::XWaylandInputShape(GtkWidget* window) : window_(window) {}

XWaylandInputShape::~XWaylandInputShape() {
    if (before_paint_handler_ != 0) g_signal_handler_disconnect(paint_clock_, before_paint_handler_);
    if (after_paint_handler_ != 0) g_signal_handler_disconnect(paint_clock_, after_paint_handler_);
    if (draw_handler_ != 0) g_signal_handler_disconnect(window_, draw_handler_);
}

cairo_region_t* XWaylandInputShape::rest_shape() const {
    const cairo_rectangle_int_t corner{0, 0, 1, 1};
    return rest_corner_ ? cairo_region_create_rectangle(&corner) : cairo_region_create();
}

void XWaylandInputShape::changed(bool ignore_cursor) {
    ignore_cursor_ = ignore_cursor;
    watch_frames();
    if (paint_clock_ != nullptr) schedule_moves();
}

void XWaylandInputShape::watch_frames() {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr || paint_clock_ != nullptr) return;
    paint_clock_ = gdk_window_get_frame_clock(gdk);
    if (paint_clock_ == nullptr) return;
    draw_handler_ = g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
    before_paint_handler_ = g_signal_connect(paint_clock_, "before-paint", G_CALLBACK(on_before_paint), this);
    after_paint_handler_ = g_signal_connect(paint_clock_, "after-paint", G_CALLBACK(on_after_paint), this);
}

void XWaylandInputShape::set_rest_shape() {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr) return;
    cairo_region_t* rest = rest_shape();
    gdk_window_input_shape_combine_region(gdk, rest, 0, 0);
    cairo_region_destroy(rest);
}

// Two moves: the compositor may look under the pointer before it has taken
// the commit a move makes, and then looks again at the second with the first
// one's taken.
void XWaylandInputShape::schedule_moves() {
    moves_left_ = 2;
    frames_to_move_ = 2;
    gdk_frame_clock_request_phase(paint_clock_, GDK_FRAME_CLOCK_PHASE_BEFORE_PAINT);
}

gboolean XWaylandInputShape::on_draw(GtkWidget*, cairo_t*, gpointer data) {
    static_cast<XWaylandInputShape*>(data)->drew_ = true;
    return FALSE;
}

void XWaylandInputShape::on_before_paint(GdkFrameClock*, gpointer data) {
    auto* self = static_cast<XWaylandInputShape*>(data);
    if (!self->ignore_cursor_) return;
    self->rest_corner_ = !self->rest_corner_;
    self->set_rest_shape();
}

void XWaylandInputShape::on_after_paint(GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<XWaylandInputShape*>(data);
    if (self->drew_) {
        // A commit: moves wait for two frames that draw nothing, the first
        // one's alternation seen by the compositor before the move's commit.
        self->drew_ = false;
        if (self->ignore_cursor_) {
            self->schedule_moves();
        } else if (self->moves_left_ > 0) {
            self->frames_to_move_ = 2;
        }
    } else if (self->frames_to_move_ > 0 && --self->frames_to_move_ == 0) {
        self->move_in_place();
        if (--self->moves_left_ > 0) self->frames_to_move_ = 2;
    }
    if (self->frames_to_move_ > 0) gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_BEFORE_PAINT);
}

void XWaylandInputShape::move_in_place() {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk == nullptr || gdk_window_is_viewable(gdk) == FALSE) return;
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const ::Window xid = GDK_WINDOW_XID(gdk);
    gdk_x11_display_error_trap_push(display);
    // Where the server has it now: a drag may have moved it since.
    XWindowAttributes at{};
    if (XGetWindowAttributes(xdisplay, xid, &at) != 0 && at.map_state == IsViewable) {
        XMoveWindow(xdisplay, xid, at.x + 1, at.y);
        XMoveWindow(xdisplay, xid, at.x, at.y);
        XFlush(xdisplay);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace shell::x11
