// Overlay windows: the window manager never manages them, so they get none
// of its frames, focus, task-list entries, attention flags or modifier-button
// bindings (mutter and i3 take Super + press on managed windows as their own
// move). What the manager would have done for them is done here instead.
#include "x11/overlay.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "x11/overlay_policy.hpp"
#include "x11/quirks/xwayland_frame_sync.hpp"
#include "x11/quirks/xwayland_input_shape.hpp"

namespace shell::x11 {

namespace {

// XWayland names its outputs XWAYLAND<n> (its own extension to say so is newer).
bool on_xwayland(GdkDisplay* display) {
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XWAYLAND", &opcode, &event, &error) != 0) return true;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        const char* model = monitor != nullptr ? gdk_monitor_get_model(monitor) : nullptr;
        if (model != nullptr && g_str_has_prefix(model, "XWAYLAND")) return true;
    }
    return false;
}

}  // namespace

X11Overlay::X11Overlay(GtkWidget* window, GtkWidget* view, const WindowOptions& options, Redraw redraw)
    : window_(window),
      view_(view),
      redraw_(std::move(redraw)),
      round_(options.round),
      keep_above_(options.always_on_top),
      side_(options.size.width) {
    xwayland_ = on_xwayland(gtk_widget_get_display(window_));
    if (xwayland_) input_shape_ = std::make_unique<XWaylandInputShape>(window_);
    g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
    if (round_) {
        watched_screen_ = gtk_widget_get_screen(window_);
        g_signal_connect(watched_screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
        apply_shape();
    }
    if (keep_above_) {
        g_signal_connect_after(window_, "map", G_CALLBACK(on_map), this);
        // Every top-level window's maps and restacks are reported on the root window.
        watched_root_ = gdk_screen_get_root_window(gtk_widget_get_screen(window_));
        gdk_window_set_events(watched_root_, static_cast<GdkEventMask>(gdk_window_get_events(watched_root_) |
                                                                       GDK_SUBSTRUCTURE_MASK));
        gdk_window_add_filter(watched_root_, on_root_event, this);
    }
    // The view still hears every event: these handlers run before its own.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_release), this);
}

X11Overlay::~X11Overlay() {
    input_shape_.reset();
    stop_settling();
    if (raise_source_ != 0) g_source_remove(raise_source_);
    if (watched_root_ != nullptr) gdk_window_remove_filter(watched_root_, on_root_event, this);
    if (watched_screen_ != nullptr) g_signal_handlers_disconnect_by_data(watched_screen_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
}

void X11Overlay::on_realize(GtkWidget* widget, gpointer data) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // Before the first map: a manager decides once, when the window maps.
    gdk_window_set_override_redirect(gdk, TRUE);
    if (static_cast<X11Overlay*>(data)->xwayland_) stop_frame_sync(gdk);
}

void X11Overlay::apply_shape() {
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window_)) != FALSE;
    const overlay::Shape shape = overlay::shape_for(round_, composited);
    if (redraw_) redraw_(shape);
    if (shape == overlay::Shape::square) {
        gtk_widget_shape_combine_region(window_, nullptr);
        return;
    }
    cairo_region_t* disc = cairo_region_create();
    for (const Rect& row : overlay::disc_rows(side_)) {
        const cairo_rectangle_int_t r{row.x, row.y, row.width, row.height};
        cairo_region_union_rectangle(disc, &r);
    }
    gtk_widget_shape_combine_region(window_, disc);
    cairo_region_destroy(disc);
}

void X11Overlay::on_composited_changed(GdkScreen* screen, gpointer data) {
    auto* self = static_cast<X11Overlay*>(data);
    self->stop_settling();
    if (gdk_screen_is_composited(screen) == FALSE) {
        // Cut at once: clear pixels show black from now on.
        self->apply_shape();
        return;
    }
    if (self->redraw_) self->redraw_(overlay::Shape::square);
    self->settle_tick_ = gtk_widget_add_tick_callback(self->window_, on_settle_tick, self, nullptr);
}

void X11Overlay::stop_settling() {
    if (settle_tick_ != 0) gtk_widget_remove_tick_callback(window_, settle_tick_);
    settle_tick_ = 0;
}

namespace {

// The compositor draws the window from a pixmap of its own, which only a redirected window has.
bool redirected(GdkWindow* gdk) {
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    const Pixmap pixmap = XCompositeNameWindowPixmap(xdisplay, GDK_WINDOW_XID(gdk));
    const bool named = gdk_x11_display_error_trap_pop(display) == 0 && pixmap != 0;
    if (named) XFreePixmap(xdisplay, pixmap);
    return named;
}

// Whether the view draws its top-left pixel, outside the disc as every corner
// is, clear: its current drawing, as the window's next frame takes it.
bool corner_clear(GtkWidget* view) {
    cairo_surface_t* pixel = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(pixel);
    gtk_widget_draw(view, cr);
    cairo_destroy(cr);
    cairo_surface_flush(pixel);
    std::uint32_t argb = 0;
    std::memcpy(&argb, cairo_image_surface_get_data(pixel), sizeof argb);
    cairo_surface_destroy(pixel);
    return (argb >> 24U) == 0;
}

}  // namespace

gboolean X11Overlay::on_settle_tick(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto* self = static_cast<X11Overlay*>(data);
    GdkWindow* gdk = gtk_widget_get_window(self->window_);
    if (gdk == nullptr) return G_SOURCE_CONTINUE;
    const bool composited = gdk_screen_is_composited(gdk_window_get_screen(gdk)) != FALSE;
    const bool is_redirected = composited && redirected(gdk);
    const bool clear = is_redirected && corner_clear(self->view_);
    if (overlay::cut_for(self->round_, composited, is_redirected, clear) == overlay::Shape::round) {
        return G_SOURCE_CONTINUE;
    }
    self->settle_tick_ = 0;
    gtk_widget_shape_combine_region(self->window_, nullptr);
    return G_SOURCE_REMOVE;
}

void X11Overlay::raise_soon() {
    // One raise for a burst of restacks (a manager restacks several frames at once).
    if (raise_source_ != 0) return;
    raise_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<X11Overlay*>(data);
            self->raise_source_ = 0;
            GdkWindow* gdk = gtk_widget_get_window(self->window_);
            if (gdk == nullptr) return G_SOURCE_REMOVE;
            // Under a lock screen the raise waits for a window to go.
            self->raise_held_ = self->locked(gdk);
            if (!self->raise_held_) gdk_window_raise(gdk);
            return G_SOURCE_REMOVE;
        },
        this);
}

cairo_region_t* X11Overlay::rest_input_shape() const {
    return input_shape_ ? input_shape_->rest_shape() : cairo_region_create();
}

void X11Overlay::input_shape_changed(bool ignore_cursor) {
    if (input_shape_) input_shape_->changed(ignore_cursor);
}

namespace {

// A window with WM_STATE is a client the manager looks after; a frame holds one.
bool holds_client(Display* display, ::Window window) {
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    auto has_state = [&](::Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(display, w, wm_state, 0, 0, False, AnyPropertyType, &type,
                                              &format, &count, &after, &data) == Success &&
                           type != 0;
        if (data != nullptr) XFree(data);
        return found;
    };
    if (has_state(window)) return true;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int n = 0;
    bool found = false;
    if (XQueryTree(display, window, &root, &parent, &children, &n) != 0) {
        for (unsigned int i = 0; i < n && !found; ++i) found = has_state(children[i]);
        if (children != nullptr) XFree(children);
    }
    return found;
}

struct Stack {
    std::vector<::Window> ids;
    std::vector<overlay::TopLevel> windows;
};

// The top-level windows but `ours`, bottom first; with `above_only`, those above it.
Stack top_levels(Display* display, ::Window root, ::Window ours, bool above_only) {
    Stack stack;
    ::Window root_return = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, root, &root_return, &parent, &children, &n) == 0) return stack;
    bool past_ours = !above_only;
    for (unsigned int i = 0; i < n; ++i) {
        if (children[i] == ours || !past_ours) {
            past_ours = past_ours || children[i] == ours;
            continue;
        }
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, children[i], &a) == 0) continue;  // gone meanwhile
        overlay::TopLevel window{
            a.map_state == IsViewable, a.override_redirect != 0, false,
            Rect{a.x, a.y, a.width + (2 * a.border_width), a.height + (2 * a.border_width)}};
        if (window.viewable && window.override_redirect)
            window.holds_client = holds_client(display, children[i]);
        stack.ids.push_back(children[i]);
        stack.windows.push_back(window);
    }
    if (children != nullptr) XFree(children);
    return stack;
}

// The overlay's monitor in X pixels.
Rect monitor_of(GdkWindow* gdk) {
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (monitor == nullptr) return {};
    GdkRectangle m{};
    gdk_monitor_get_geometry(monitor, &m);
    const int s = gdk_monitor_get_scale_factor(monitor);
    return {m.x * s, m.y * s, m.width * s, m.height * s};
}

Stack stack_around(GdkWindow* gdk, bool above_only) {
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    Stack stack = top_levels(GDK_DISPLAY_XDISPLAY(display),
                             GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(gdk))),
                             GDK_WINDOW_XID(gdk), above_only);
    gdk_x11_display_error_trap_pop_ignored(display);
    return stack;
}

}  // namespace

bool X11Overlay::locked(GdkWindow* gdk) const {
    return overlay::under_lock(stack_around(gdk, true).windows, monitor_of(gdk));
}

void X11Overlay::on_map(GtkWidget* widget, gpointer) {
    // GDK raised the window as it mapped it; under a lock screen it goes under
    // the lock instead, in the same flush, before anything is drawn.
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr) return;
    const Stack stack = stack_around(gdk, false);
    const auto locker = overlay::lowest_locker(stack.windows, monitor_of(gdk));
    if (!locker) return;
    XWindowChanges below{};
    below.sibling = stack.ids[*locker];
    below.stack_mode = Below;
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    XConfigureWindow(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), CWSibling | CWStackMode, &below);
    gdk_x11_display_error_trap_pop_ignored(display);
}

GdkFilterReturn X11Overlay::on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Overlay*>(data);
    const auto* xevent = static_cast<const XEvent*>(native);
    GdkWindow* gdk = gtk_widget_get_window(self->window_);
    if (gdk == nullptr) return GDK_FILTER_CONTINUE;
    const ::Window ours = GDK_WINDOW_XID(gdk);
    overlay::SiblingEvent event;
    ::Window sibling = 0;
    if (xevent->type == MapNotify && xevent->xmap.event != xevent->xmap.window) {
        sibling = xevent->xmap.window;
        event = {overlay::SiblingChange::mapped, sibling == ours, xevent->xmap.override_redirect != 0, false};
    } else if (xevent->type == ConfigureNotify && xevent->xconfigure.event != xevent->xconfigure.window) {
        sibling = xevent->xconfigure.window;
        event = {overlay::SiblingChange::configured, sibling == ours,
                 xevent->xconfigure.override_redirect != 0, false};
    } else if (xevent->type == UnmapNotify && xevent->xunmap.event != xevent->xunmap.window) {
        event = {overlay::SiblingChange::gone, xevent->xunmap.window == ours, false, false};
    } else if (xevent->type == DestroyNotify &&
               xevent->xdestroywindow.event != xevent->xdestroywindow.window) {
        event = {overlay::SiblingChange::gone, xevent->xdestroywindow.window == ours, false, false};
    }
    if (event.override_redirect && !event.ours) {
        // It may be gone already.
        GdkDisplay* display = gdk_window_get_display(gdk);
        gdk_x11_display_error_trap_push(display);
        event.holds_client = holds_client(GDK_DISPLAY_XDISPLAY(display), sibling);
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    const bool shown = gdk_window_is_visible(gdk) != FALSE;
    if (!shown) self->raise_held_ = false;
    if (overlay::should_raise(event, shown, self->raise_held_)) self->raise_soon();
    return GDK_FILTER_CONTINUE;
}

namespace {

Point origin_of(GtkWidget* window) {
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    return {x, y};
}

Point rounded(double x, double y) {
    return {static_cast<std::int32_t>(std::lround(x)), static_cast<std::int32_t>(std::lround(y))};
}

}  // namespace

gboolean X11Overlay::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<X11Overlay*>(data);
    if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
        self->drag_.press(rounded(event->x_root, event->y_root), origin_of(self->window_));
    }
    return FALSE;
}

gboolean X11Overlay::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<X11Overlay*>(data);
    if (auto to = self->drag_.follow(rounded(event->x_root, event->y_root))) {
        gtk_window_move(GTK_WINDOW(self->window_), to->x, to->y);
    }
    return FALSE;
}

gboolean X11Overlay::on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<X11Overlay*>(data);
    if (event->button != 1) return FALSE;
    if (auto to = self->drag_.follow(rounded(event->x_root, event->y_root))) {
        gtk_window_move(GTK_WINDOW(self->window_), to->x, to->y);
    }
    self->drag_.release();
    return FALSE;
}

bool X11Overlay::start_drag() {
    if (!drag_.start()) return false;
    // The pointer has gone on while the page decided: catch up with it now.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return true;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (auto to = drag_.follow({x, y})) gtk_window_move(GTK_WINDOW(window_), to->x, to->y);
    return true;
}

}  // namespace shell::x11
