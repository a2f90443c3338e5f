/*
 * Builds a GTK toplevel around one web view and keeps both in step with the desktop and the page.
 * create builds the window on the main thread; later operations are marshalled there and check
 * window_ first, since on_destroy clears it and the object may outlive its widgets. GTK signals
 * arrive in static handlers that carry a bare `this` and pass events on to the app, with sizes and
 * positions in physical pixels. Page calls go from on_script_message through handle_page_call to
 * the page channel, and the result returns as the reply; events for the page leave through
 * deliver_to_page.
 */
#include <gdk/gdkx.h>

#include <nlohmann/json.hpp>

#include "gtk/backend.hpp"
#include "gtk/main_thread.hpp"
#include "gtk/quirks/focus_return.hpp"
#include "gtk/quirks/move_drag_release.hpp"
#include "gtk/quirks/page_focus_wrap.hpp"
#include "gtk/quirks/refused_iconify.hpp"
#include "linux/trace.hpp"
#include "shell/overlay.hpp"
#include "shell/text.hpp"
#include "webkitgtk/drawing_policy.hpp"
#include "webkitgtk/quirks/live_reduced_motion.hpp"
#include "webkitgtk/text_scale_policy.hpp"
#include "x11/overlay.hpp"

namespace shell::gtk {

namespace {

// What an operation answers once on_destroy has cleared window_: the caller may still hold the
// WebWindow, but there is no widget behind it.
Error gone(const std::string& label) {
    return Error{ErrorKind::not_found, "window '" + label + "' no longer exists"};
}

// GDK gives monitor rectangles in logical pixels, while Monitor holds physical ones. At scale 2 a
// monitor of 1920 x 1080 at x = 1920 becomes 3840 x 2160 at x = 3840.
Monitor to_monitor(GdkMonitor* monitor) {
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    auto physical = [scale](const GdkRectangle& r) {
        return Rect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
    };
    return Monitor{physical(geometry), physical(work), static_cast<double>(scale)};
}

// CSS takes the colour channels as 0 to 255 but alpha as 0 to 1, so just alpha is divided: 51
// becomes 0.2.
std::string css_colour(const Rgba& c) {
    return "window { background-color: rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
           std::to_string(c.b) + "," + decimal(static_cast<double>(c.a) / 255.0) + "); }";
}

// Decodes the images into a list whose pixbufs the caller owns; one that fails to decode is left
// out. With no usable image the result is null, which is GLib's empty list.
GList* load_icons(const std::vector<std::string>& pngs) {
    GList* list = nullptr;
    for (const auto& png : pngs) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                                png.size(), nullptr) &&
                        gdk_pixbuf_loader_close(loader, nullptr);
        if (ok) {
            // The pixbuf belongs to the loader, so the list takes a reference of its own before
            // the loader is released.
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                list = g_list_append(list, g_object_ref(pixbuf));
        } else {
            // A loader has to be closed before its last reference goes, also after a failed write.
            // If it was the close that failed, this second one does nothing.
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    return list;
}

// A translucent page keeps accelerated compositing only while it is shown
// square (overlay::drawing_for); `accelerated` is WebKit's own default.
void draw_for(WebKitWebView* view, overlay::Shape shape, WebKitHardwareAccelerationPolicy accelerated) {
    // The first argument is fixed to true because build installs this function just for
    // transparent windows. The settings may hold NEVER by now, which is why the default policy
    // comes in as a parameter and is not read back from them.
    const overlay::Drawing drawing = overlay::drawing_for(true, shape);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    const auto policy = drawing.accelerated ? accelerated : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (webkit_settings_get_hardware_acceleration_policy(settings) != policy) {
        webkit_settings_set_hardware_acceleration_policy(settings, policy);
    }
    const GdkRGBA background{0, 0, 0, drawing.clear_background ? 0.0 : 1.0};
    webkit_web_view_set_background_color(view, &background);
}

// The desktop's text scale, as WebKit zooms pages by it.
double desktop_text_scale() {
    return text_scale::factor(gdk_screen_get_resolution(gdk_screen_get_default()));
}

// Logical pixels of the work area of the monitor `window` is on, or where a
// new window opens.
Size work_area_for(GtkWidget* window) {
    // The window's own monitor comes first, which needs a realized window, then the primary one,
    // then the one at the origin. A display may have no primary monitor; with no monitor at all
    // the result is a default Size. Nothing is multiplied by the scale here, unlike in to_monitor.
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gdk = window != nullptr ? gtk_widget_get_window(window) : nullptr;
    GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor_at_point(display, 0, 0);
    if (monitor == nullptr) return {};
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    return {work.width, work.height};
}

}  // namespace

WebWindow::WebWindow(GtkApp& app, std::string label)
    : app_(app), label_(std::move(label)), page_channel_(app.bus()) {}

// Disconnects nothing and destroys no widget: that is on_destroy's work. The signal handlers hold
// a bare `this`, so a built window has to stay alive until its destroy signal has run.
WebWindow::~WebWindow() = default;

App& WebWindow::app() const { return app_; }

// Has to be called on the main thread: build uses GTK directly and does not marshal. The object
// belongs to a shared_ptr before build runs, because the handlers connected there call
// shared_from_this.
Result<std::shared_ptr<WebWindow>> WebWindow::create(GtkApp& app, const WindowOptions& options) {
    if (options.label.empty()) return fail(ErrorKind::invalid, "a window needs a label");
    std::shared_ptr<WebWindow> window(new WebWindow(app, options.label));
    if (auto built = window->build(options); !built) return std::unexpected(built.error());
    return window;
}

// The order matters: scripts and the message handler are in place before the view exists, the view
// is inside the window before focus is set up, and the signals are connected before the page
// starts to load. The one failure comes before any widget is made, so there is no window to take
// down.
Result<void> WebWindow::build(const WindowOptions& options) {
    resizable_ = options.resizable;
    maximizable_ = options.maximizable;
    minimizable_ = options.minimizable;
    closable_ = options.closable;

    // One content manager per view, so a message names its window.
    content_ = webkit_user_content_manager_new();
    // app_only holds a pointer into `pattern`, so the string has to live until both scripts are
    // made. The list ends with a null pointer, as WebKit expects.
    const std::string origin = page_origin(app_.config());
    const std::string pattern = user_script_pattern(origin);
    const char* const app_only[] = {pattern.c_str(), nullptr};

    WebKitUserScript* page_api = webkit_user_script_new(
        page_world_script(label_, origin).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_only, nullptr);
    // The manager keeps its own reference to a script, so ours is dropped at once; the same goes
    // for the two scripts below.
    webkit_user_content_manager_add_script(content_, page_api);
    webkit_user_script_unref(page_api);

    // Made for the named world bridge_world, the same one the message handler is registered in
    // below. In any other world the bridge would find no channel and return without listening.
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        bridge_script(origin).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, app_only, nullptr);
    webkit_user_content_manager_add_script(content_, bridge);
    webkit_user_script_unref(bridge);

    // Runs in the page's own world like the page API, but with no allow list: it is injected into
    // the top frame whatever address that frame loads.
    if (options.init_script) {
        WebKitUserScript* init =
            webkit_user_script_new(options.init_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, init);
        webkit_user_script_unref(init);
    }

    // Connect before registering, so no message slips past.
    g_signal_connect(content_, "script-message-with-reply-received::ovshell", G_CALLBACK(on_script_message),
                     this);
    // The handler's name has to agree in three places: here, after the "::" of the signal above,
    // and in the messageHandlers lookup of the bridge script. On failure content_ is released and
    // cleared, so the half-built object keeps no dangling pointer.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, bridge_handler,
                                                                                bridge_world)) {
        g_object_unref(content_);
        content_ = nullptr;
        return fail(ErrorKind::platform, "cannot register the page channel");
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    contain_settings(settings);
    webkit_settings_set_enable_developer_extras(settings, app_.config().automation ? TRUE : FALSE);
    // An opaque page animates only layout (left, top, width, height), which is
    // repainted either way, so accelerated compositing buys it nothing and
    // costs ~100 MiB in the web process. A translucent page keeps it while it
    // is shown square (overlay::drawing_for); a round overlay switches as
    // compositors come and go (draw_for).
    const WebKitHardwareAccelerationPolicy accelerated =
        webkit_settings_get_hardware_acceleration_policy(settings);
    const bool composited = gdk_screen_is_composited(gdk_screen_get_default()) != FALSE;
    // `round` counts for overlays alone. shape_for weighs it against whether a compositor is
    // running now; the overlay's redraw callback covers later changes.
    const bool round = options.overlay && options.round;
    const overlay::Drawing drawing =
        overlay::drawing_for(options.transparent, overlay::shape_for(round, composited));
    // `accelerated` was read from the settings before this line can overwrite it, so draw_for can
    // bring the default back later.
    if (!drawing.accelerated) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    // Every window shows a page of the app's one origin: a related view shares
    // the first window's web process (one process start and some 50 MiB fewer),
    // and when that process ends, every window's page is loaded again.
    WebKitWebView* peer = app_.process_peer();
    // These are construct properties, so they go in here and not through setters afterwards. A
    // related view takes its web context from the peer, hence one of the two properties and not
    // both. g_object_new reads untyped arguments, so the pointers are cast to gpointer.
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, peer != nullptr ? "related-view" : "web-context",
        peer != nullptr ? static_cast<gpointer>(peer) : static_cast<gpointer>(app_.web_context()),
        "user-content-manager", content_, "settings", settings, "is-controlled-by-automation",
        app_.config().automation ? TRUE : FALSE, nullptr));
    // The view holds its own reference to the settings.
    g_object_unref(settings);
    follow_reduced_motion(view_);
    // Larger text zooms the page: the window grows with it, so the page keeps
    // the room it was laid out for, as far as the work area allows (and where
    // that is too small, the page is zoomed less; text_scale::page_zoom). The
    // circle's kind of window keeps its size and undoes the zoom instead.
    asked_sizes_ = {options.size, options.min_size, options.max_size};
    follows_text_ = options.text_scale;
    text_factor_ = desktop_text_scale();
    // There is no window yet, so this measures the monitor a new window is expected on;
    // follow_text_scale asks again with the real window.
    const Size work = work_area_for(nullptr);
    const text_scale::Sizes sizes =
        follows_text_ ? text_scale::grown(asked_sizes_, text_factor_, work) : asked_sizes_;
    webkit_web_view_set_zoom_level(view_, follows_text_
                                              ? text_scale::page_zoom(asked_sizes_, text_factor_, work)
                                              : text_scale::undoing_zoom(text_factor_));
    // The screen outlives this window, so the handler has to be disconnected in on_destroy;
    // otherwise the next change of resolution would reach a dead object.
    g_signal_connect(gdk_screen_get_default(), "notify::resolution", G_CALLBACK(on_resolution_changed), this);

    GtkWindow* gwin = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    window_ = GTK_WIDGET(gwin);
    gtk_window_set_title(gwin, options.title.c_str());
    gtk_window_set_decorated(gwin, options.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(gwin, options.closable ? TRUE : FALSE);
    // `sizes` is in logical pixels, as GTK wants it, and has already grown with the text where the
    // window follows it.
    gtk_window_set_default_size(gwin, sizes.size.width, sizes.size.height);

    apply_size_hints(sizes);

    // The visual has to be set before the window is realized, since its native window is created
    // with it. Without an RGBA visual the window keeps its default one. app_paintable stops GTK
    // from painting the theme's background behind the page.
    if (options.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
            gtk_widget_set_visual(window_, rgba);
        }
        gtk_widget_set_app_paintable(window_, TRUE);
        const GdkRGBA background{0, 0, 0, drawing.clear_background ? 0.0 : 1.0};
        webkit_web_view_set_background_color(view_, &background);
    } else {
        // The colour goes to both the view and the toplevel, so the window shows it too wherever
        // the view has not painted. GdkRGBA takes 0 to 1, so 51 becomes 0.2 here as well.
        const GdkRGBA colour{options.background.r / 255.0, options.background.g / 255.0,
                             options.background.b / 255.0, options.background.a / 255.0};
        webkit_web_view_set_background_color(view_, &colour);
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, css_colour(options.background).c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }

    if (options.always_on_top) gtk_window_set_keep_above(gwin, TRUE);
    if (options.skip_taskbar) {
        gtk_window_set_skip_taskbar_hint(gwin, TRUE);
        gtk_window_set_skip_pager_hint(gwin, TRUE);
    }
    // A window that is not focusable refuses the focus altogether; one that is just not `focused`
    // skips it when it appears and can take it later.
    if (!options.focusable) {
        gtk_window_set_accept_focus(gwin, FALSE);
        gtk_window_set_focus_on_map(gwin, FALSE);
        gtk_window_set_type_hint(gwin, GDK_WINDOW_TYPE_HINT_UTILITY);
    } else if (!options.focused) {
        gtk_window_set_focus_on_map(gwin, FALSE);
    }

    // The window takes its own references to the icons, so the list is freed together with its
    // pixbufs. With no icons the call is skipped and the window keeps its default.
    if (GList* icons = load_icons(options.icons)) {
        gtk_window_set_icon_list(gwin, icons);
        g_list_free_full(icons, g_object_unref);
    }

    // An explicit position wins over centring. It comes in physical pixels and gtk_window_move
    // takes logical ones: at scale 2, 400 becomes 200. The window is not realized yet, so the
    // scale is read from the monitor at the origin.
    if (options.position) {
        const int s = std::max(1, gdk_monitor_get_scale_factor(
                                      gdk_display_get_monitor_at_point(gdk_display_get_default(), 0, 0)));
        gtk_window_move(gwin, options.position->x / s, options.position->y / s);
    } else if (options.center) {
        gtk_window_set_position(gwin, GTK_WIN_POS_CENTER);
    }

    // The container takes over the view's floating reference. From here the view goes when the
    // window is destroyed, which is why on_destroy clears both pointers.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Called after the view is added: it grabs the focus for the view, which has no effect on a
    // widget outside a toplevel.
    keep_focus_in_page(window_, GTK_WIDGET(view_));
    announce_focus_on_return(window_, GTK_WIDGET(view_), bridge_world);

    // All connected before the window is shown, so its first realize, map and configure are heard.
    // on_destroy does not disconnect the handlers on window_, since that widget is itself going
    // away.
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_map_event), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "realize", G_CALLBACK(on_realize_or_map), this);
    g_signal_connect(window_, "map", G_CALLBACK(on_realize_or_map), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    contain_view(*this, view_);
    // An opaque overlay gets an empty redraw, so its drawing stays as chosen above. The callback
    // of a translucent one holds a bare view pointer, so the overlay must not outlive the view;
    // on_destroy drops it first.
    if (options.overlay) {
        x11::X11Overlay::Redraw redraw;
        if (options.transparent) {
            // The overlay goes with the native window, before the view.
            redraw = [view = view_, accelerated](overlay::Shape shape) {
                draw_for(view, shape, accelerated);
            };
        }
        overlay_ = std::make_unique<x11::X11Overlay>(window_, GTK_WIDGET(view_), options, std::move(redraw));
    }

    // The path is joined to origin() with nothing in between, so leading slashes are removed:
    // "/a.html" and "a.html" load the same address, and an empty page loads the origin itself.
    std::string page = options.page;
    while (!page.empty() && page.front() == '/') page.erase(page.begin());
    webkit_web_view_load_uri(view_, (app_.origin() + page).c_str());

    // The view is shown even when the window stays hidden, because show() later shows just the
    // toplevel. A hidden window loads its page all the same.
    gtk_widget_show(GTK_WIDGET(view_));
    if (options.visible) gtk_widget_show(window_);
    trace::mark("view", label_);
    return {};
}

// ---- queries and operations: every one marshals to the main thread ----

Result<bool> WebWindow::is_visible() {
    // The lambda holds a shared_ptr, so the object survives while the call waits in the main
    // loop's queue. The flag read here tells whether the window was asked to be shown; it stays
    // true while the window is minimized.
    return run_on_main([self = shared_from_this()]() -> Result<bool> {
        if (!self->window_) return std::unexpected(gone(self->label_));
        return gtk_widget_get_visible(self->window_) != FALSE;
    });
}

Result<bool> WebWindow::is_minimized() {
    return run_on_main([self = shared_from_this()]() -> Result<bool> {
        if (!self->window_) return std::unexpected(gone(self->label_));
        // gtk_widget_is_visible stays true while iconified; the GDK state is the truth.
        GdkWindow* gdk = gtk_widget_get_window(self->window_);
        // A window that was never realized has no GDK window and counts as not minimized.
        return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

namespace {

// Runs `op` on the main thread if the widget still exists. `window` is a reference to the member,
// so its value is read there and not on the calling thread, where on_destroy could clear it
// between the check and the use. `self` keeps that member alive until the call returns.
template <class Op>
Result<void> on_live_window(const std::shared_ptr<WebWindow>& self, GtkWidget* const& window, Op op) {
    return run_on_main([self, &window, op]() -> Result<void> {
        if (!window) return std::unexpected(gone(self->label()));
        return op(GTK_WINDOW(window));
    });
}

}  // namespace

Result<void> WebWindow::show() {
    return on_live_window(shared_from_this(), window_, [](GtkWindow* w) -> Result<void> {
        gtk_widget_show(GTK_WIDGET(w));
        return {};
    });
}

Result<void> WebWindow::hide() {
    // Hiding unmaps the window but destroys nothing: the page lives on, and show() brings the same
    // window back.
    return on_live_window(shared_from_this(), window_, [](GtkWindow* w) -> Result<void> {
        gtk_widget_hide(GTK_WIDGET(w));
        return {};
    });
}

Result<void> WebWindow::minimize() {
    // The bare `this` is valid in the lambda because on_live_window holds the shared_ptr for the
    // whole call. The refusal here covers our own requests; a window manager that iconifies the
    // window anyway is handled in on_window_state.
    return on_live_window(shared_from_this(), window_, [this](GtkWindow* w) -> Result<void> {
        if (!minimizable_) return fail(ErrorKind::refused, "window '" + label_ + "' cannot be minimized");
        gtk_window_iconify(w);
        return {};
    });
}

Result<void> WebWindow::unminimize() {
    return on_live_window(shared_from_this(), window_, [](GtkWindow* w) -> Result<void> {
        gtk_window_deiconify(w);
        return {};
    });
}

Result<void> WebWindow::toggle_maximize() {
    return on_live_window(shared_from_this(), window_, [](GtkWindow* w) -> Result<void> {
        // GTK answers from the last state the window manager reported, so the choice follows the
        // actual window, also after the user maximized it by hand.
        if (gtk_window_is_maximized(w)) {
            gtk_window_unmaximize(w);
        } else {
            gtk_window_maximize(w);
        }
        return {};
    });
}

Result<void> WebWindow::set_focus() {
    return on_live_window(shared_from_this(), window_, [](GtkWindow* w) -> Result<void> {
        // A real server timestamp: window managers ignore focus requests stamped 0.
        guint32 stamp = gtk_get_current_event_time();
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        // Outside an event handler GTK's current event time is 0, so the X server is asked. That
        // needs a realized X11 window; without one the stamp stays 0. gtk_window_present_with_time
        // also shows a hidden window.
        if (stamp == GDK_CURRENT_TIME && gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
            stamp = gdk_x11_get_server_time(gdk);
        }
        gtk_window_present_with_time(w, stamp);
        return {};
    });
}

Result<void> WebWindow::close() {
    return run_on_main([self = shared_from_this()]() { return self->close_now(); });
}

// Main thread only. gtk_widget_destroy emits no delete-event, so CloseRequested is sent by hand
// here and listeners see the same sequence as for a close from the window manager.
Result<void> WebWindow::close_now() {
    if (!window_) return std::unexpected(gone(label_));
    // As a system close would: the listener hears the request first.
    auto keep = shared_from_this();
    app_.window_event(*this, window_event::CloseRequested{});
    // A listener may have destroyed the window while it handled the event, so window_ is checked
    // again. `keep` holds the object through on_destroy, where the app may drop its own reference.
    if (window_) gtk_widget_destroy(window_);
    return {};
}

// An overlay moves itself from the press it has recorded and refuses when there is none. A managed
// window is handed to the window manager, which takes over the pointer until the button is
// released.
Result<void> WebWindow::start_dragging() {
    return run_on_main([self = shared_from_this()]() -> Result<void> {
        if (!self->window_) return std::unexpected(gone(self->label_));
        if (self->overlay_) {
            if (!self->overlay_->start_drag())
                return fail(ErrorKind::refused, "window '" + self->label_ + "' has no press to drag");
            return {};
        }
        GdkWindow* gdk = gtk_widget_get_window(self->window_);
        if (gdk == nullptr) return fail(ErrorKind::platform, "window is not realized");
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
        GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr) return fail(ErrorKind::platform, "no pointer device");
        // One time stamp serves both the synthetic release and the move request. The release has
        // to go first, since the view gets no events of this press once the window manager holds
        // the pointer.
        const guint32 time = gtk_get_current_event_time();
        release_press_in_view(GTK_WIDGET(self->view_), pointer, time);
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(self->window_), 1, x, y, time);
        return {};
    });
}

Result<void> WebWindow::set_position(Point physical) {
    return run_on_main([self = shared_from_this(), physical]() -> Result<void> {
        if (!self->window_) return std::unexpected(gone(self->label_));
        // Physical to logical pixels, in whole numbers: at scale 2, 301 becomes 150, so
        // report_position would then give back 300.
        const int s = self->scale();
        gtk_window_move(GTK_WINDOW(self->window_), physical.x / s, physical.y / s);
        return {};
    });
}

Result<void> WebWindow::set_ignore_cursor_events(bool ignore) {
    return run_on_main([self = shared_from_this(), ignore]() -> Result<void> {
        if (!self->window_) return std::unexpected(gone(self->label_));
        // Stored before it is applied: a window that is not realized has no shape to set yet, and
        // on_realize_or_map reads the flag later.
        self->ignore_cursor_ = ignore;
        self->apply_input_shape();  // again on realize and map, when not realized yet
        return {};
    });
}

Result<std::vector<Monitor>> WebWindow::available_monitors() {
    return run_on_main([self = shared_from_this()]() -> Result<std::vector<Monitor>> {
        if (!self->window_) return std::unexpected(gone(self->label_));
        GdkDisplay* display = gtk_widget_get_display(self->window_);
        std::vector<Monitor> monitors;
        const int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
                monitors.push_back(to_monitor(monitor));
        }
        return monitors;
    });
}

Result<std::optional<Monitor>> WebWindow::primary_monitor() {
    return run_on_main([self = shared_from_this()]() -> Result<std::optional<Monitor>> {
        if (!self->window_) return std::unexpected(gone(self->label_));
        GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(self->window_));
        // Having no primary monitor is a valid answer, an empty optional inside a successful
        // result, and not an error.
        if (monitor == nullptr) return std::optional<Monitor>{};
        return std::optional<Monitor>{to_monitor(monitor)};
    });
}

// ---- main-thread helpers ----

int WebWindow::scale() const {
    // At least 1, because callers divide by it; without a window it is 1 as well.
    return window_ != nullptr ? std::max(1, gtk_widget_get_scale_factor(window_)) : 1;
}

// The native shape is set first, then the overlay is told, so the overlay reacts to a shape that
// is already in place.
void WebWindow::apply_input_shape() {
    set_input_shape();
    if (overlay_) overlay_->input_shape_changed(ignore_cursor_);
}

void WebWindow::set_input_shape() {
    GdkWindow* gdk = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
    if (gdk == nullptr) return;
    // An empty region lets every pointer event through to what lies beneath. The region is ours in
    // both cases and is destroyed after GDK has used it.
    if (ignore_cursor_) {
        // An overlay may keep a corner pixel (x11/quirks/xwayland_input_shape.cpp).
        cairo_region_t* rest = overlay_ ? overlay_->rest_input_shape() : cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, rest, 0, 0);
        cairo_region_destroy(rest);
    } else {
        // A null region removes the shape, so the whole window takes input again; it is not the
        // same as an empty region.
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
}

void WebWindow::apply_functions() {
    GdkWindow* gdk = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
    // With nothing restricted the hint is left alone. Otherwise it lists what is allowed, and
    // moving is always on the list: a window that can just be closed gets GDK_FUNC_MOVE and
    // GDK_FUNC_CLOSE. It needs a realized window, so on_realize_or_map calls it.
    if (gdk == nullptr || (resizable_ && maximizable_ && minimizable_ && closable_)) return;
    int functions = GDK_FUNC_MOVE;
    if (resizable_) functions |= GDK_FUNC_RESIZE;
    if (minimizable_) functions |= GDK_FUNC_MINIMIZE;
    if (maximizable_) functions |= GDK_FUNC_MAXIMIZE;
    if (closable_) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

bool WebWindow::page_is_local() const {
    // The address is read at the time of the call, so a page that has navigated elsewhere is
    // judged by where it is now. Before any load the address is null and the page counts as not
    // local.
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr && is_on_origin(uri, app_.origin());
}

bool WebWindow::page_listens(std::string_view event) const { return page_channel_.listens(event); }

void WebWindow::deliver_to_page(std::string_view event, std::string_view payload_json) {
    // Events the page has not asked for stop here, so no script is run in the web process for
    // them.
    if (view_ == nullptr || !page_listens(event)) return;
    nlohmann::json detail{{"event", std::string(event)},
                          {"payload", nlohmann::json::parse(payload_json, nullptr, false)}};
    // The parse above is told not to throw, so a payload that is not JSON comes back as discarded
    // and is sent as null.
    if (detail["payload"].is_discarded()) detail["payload"] = nullptr;
    // Serialized twice: the inner dump makes the JSON text, the outer one turns that text into a
    // JavaScript string literal. {"event":"x","payload":1} thus goes in as
    // "{\"event\":\"x\",\"payload\":1}", and the listener in the page world receives a string, the
    // one kind of detail it accepts.
    const std::string script = "document.dispatchEvent(new CustomEvent('ov-shell:event', { detail: " +
                               nlohmann::json(detail.dump()).dump() + " }));";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        bridge_world, nullptr, nullptr, nullptr, nullptr);
}

namespace {

// What the page channel asks of one window.
class WindowHost final : public PageHost {
public:
    // Made on the stack for a single call; its shared_ptr keeps the window alive while the call is
    // answered.
    WindowHost(std::shared_ptr<WebWindow> window, GtkApp& app) : window_(std::move(window)), app_(app) {}

    Result<void> minimize() override { return window_->minimize(); }
    Result<void> toggle_maximize() override { return window_->toggle_maximize(); }
    Result<void> start_dragging() override { return window_->start_dragging(); }
    void close_soon() override {
        // Queued and not called directly: the call being answered comes from this very view, and
        // its reply has to go out before the view is destroyed. If the window has gone by then,
        // the error is dropped on purpose.
        post_to_main([window = window_] { (void)window->close(); });
    }
    void deliver_to_pages(std::string_view name, std::string_view payload_json) override {
        app_.deliver_to_pages(std::nullopt, name, payload_json);
    }

private:
    std::shared_ptr<WebWindow> window_;
    GtkApp& app_;
};

}  // namespace

Result<std::string> WebWindow::handle_page_call(std::string_view message) {
    // Grants, label and origin come from the host's own state, not from the message, so a page
    // cannot claim to be another window.
    WindowHost host(shared_from_this(), app_);
    return page_channel_.answer(message, PageCaller{app_.config().grants, label_, page_is_local()}, host);
}

// A fixed size is min = max: gtk_window_set_resizable(FALSE) would shrink-wrap
// the window to the web view's natural 200 x 200.
void WebWindow::apply_size_hints(const text_scale::Sizes& sizes) {
    // The mask tells GTK which fields count, so limits that were not given may stay 0. With a mask
    // of 0 nothing is set. A fixed window of 300 x 200 gets 300 x 200 as both minimum and maximum.
    GdkGeometry hints{};
    int mask = 0;
    if (!resizable_) {
        hints.min_width = hints.max_width = sizes.size.width;
        hints.min_height = hints.max_height = sizes.size.height;
        mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else {
        if (sizes.min) {
            hints.min_width = sizes.min->width;
            hints.min_height = sizes.min->height;
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (sizes.max) {
            hints.max_width = sizes.max->width;
            hints.max_height = sizes.max->height;
            mask |= GDK_HINT_MAX_SIZE;
        }
    }
    if (mask != 0)
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                      static_cast<GdkWindowHints>(mask));
}

// The desktop's text scale changed while the window is shown: a window that
// follows it is resized so its page keeps its CSS pixels; the others keep
// their page at 1x.
void WebWindow::follow_text_scale() {
    const double factor = desktop_text_scale();
    // Also stops when the factor is unchanged, since the signal by itself does not prove that the
    // text scale differs from the one in use.
    if (window_ == nullptr || view_ == nullptr || factor == text_factor_) return;
    if (!follows_text_) {
        webkit_web_view_set_zoom_level(view_, text_scale::undoing_zoom(factor));
        text_factor_ = factor;
        return;
    }
    const Size work = work_area_for(window_);
    // Worked out from the sizes first asked for, not from the current ones, so repeated changes do
    // not add up rounding errors. The new limits are set before the resize below, which the old
    // ones could otherwise cut short.
    const text_scale::Sizes limits = text_scale::grown(asked_sizes_, factor, work);
    apply_size_hints(limits);
    webkit_web_view_set_zoom_level(view_, text_scale::page_zoom(asked_sizes_, factor, work));
    GtkWindow* gwin = GTK_WINDOW(window_);
    // A maximized window keeps its size, which belongs to the window manager; just its limits and
    // zoom change.
    if (!gtk_window_is_maximized(gwin)) {
        gint width = 0, height = 0;
        gtk_window_get_size(gwin, &width, &height);
        const Size size = text_scale::rescaled({width, height}, text_factor_, factor, limits, work);
        gtk_window_resize(gwin, size.width, size.height);
    }
    // Updated last, because rescaled needs both the old factor and the new one.
    text_factor_ = factor;
}

// ---- signal handlers (main thread) ----

void WebWindow::on_resolution_changed(GdkScreen*, GParamSpec*, gpointer data) {
    static_cast<WebWindow*>(data)->follow_text_scale();
}

void WebWindow::report_position() {
    GdkWindow* gdk = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
    if (gdk == nullptr) return;
    // Asked of the server: a configure event's x and y are relative to the
    // window manager's frame for real events and to the root for synthetic ones.
    gint x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const int s = scale();
    const Point position{x * s, y * s};
    // Configure events also come for changes of size alone, so the last position is kept and Moved
    // is sent just for a new one. It is stored before the event goes out, so a listener that
    // causes another report does not get the same position twice.
    if (last_position_ != position) {
        last_position_ = position;
        app_.window_event(*this, window_event::Moved{position});
    }
}

gboolean WebWindow::on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
    // Asks for the position as soon as the window is mapped, without waiting for a configure
    // event.
    static_cast<WebWindow*>(data)->report_position();
    return FALSE;
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    const int s = self->scale();
    // GTK gives logical pixels: 400 x 300 at scale 2 is reported as 800 x 600. When a configure
    // changes both, Moved goes out before Resized, and a pure move sends no Resized.
    const Size size{event->width * s, event->height * s};
    self->report_position();
    if (self->last_size_ != size) {
        self->last_size_ = size;
        self->app_.window_event(*self, window_event::Resized{size});
    }
    return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (undo_refused_iconify(widget, *event, self->minimizable_)) return FALSE;
    // Both minimizing and restoring send Resized, even when the size is the same as before: this
    // path neither reads nor updates last_size_. An iconify that was just undone has already
    // returned above.
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        const int s = self->scale();
        Size size{gtk_widget_get_allocated_width(widget) * s, gtk_widget_get_allocated_height(widget) * s};
        self->app_.window_event(*self, window_event::Resized{size});
    }
    return FALSE;
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->app_.window_event(*self, window_event::Focus{true});
    // FALSE lets GTK's own focus handling run as well; the same holds for focus-out.
    return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->app_.window_event(*self, window_event::Focus{false});
    return FALSE;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // Returning FALSE lets GTK destroy the window next, so this event is followed by Destroyed
    // from on_destroy.
    self->app_.window_event(*self, window_event::CloseRequested{});
    return FALSE;  // never cancelled
}

// Runs for every way a window ends. The overlay goes first, while view and window can still be
// used; then the handlers are disconnected, and then the pointers are cleared, so a listener of
// Destroyed that calls back in gets the "no longer exists" error.
void WebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    auto keep = self->shared_from_this();
    self->overlay_.reset();
    g_signal_handlers_disconnect_by_data(gdk_screen_get_default(), self);
    g_signal_handlers_disconnect_by_data(self->content_, self);
    if (self->view_ != nullptr) g_signal_handlers_disconnect_by_data(self->view_, self);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->page_channel_.document_changed();
    if (self->content_ != nullptr) {
        g_object_unref(self->content_);
        self->content_ = nullptr;
    }
    self->app_.window_event(*self, window_event::Destroyed{});
    // Comes last because the app may let go of its reference here; `keep` holds the object until
    // this function returns.
    self->app_.window_gone(*self);
}

void WebWindow::on_realize_or_map(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // Done on realize, when the native window first exists, and again on map. The input shape
    // needs setting just for a window that ignores the pointer, since a new native window takes
    // input everywhere.
    self->apply_functions();
    if (self->ignore_cursor_) self->apply_input_shape();
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Earlier load events change nothing: until the commit the old document is still in place and
    // its listeners still count.
    auto* self = static_cast<WebWindow*>(data);
    // A new document has none of the old one's listeners.
    if (event == WEBKIT_LOAD_COMMITTED) self->page_channel_.document_changed();
    if (event == WEBKIT_LOAD_COMMITTED) trace::mark("committed", self->label_);
    if (event == WEBKIT_LOAD_FINISHED) trace::mark("loaded", self->label_);
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // Answering may run listeners that destroy the window, so the object is held until the reply
    // has been sent.
    auto keep = self->shared_from_this();
    // Stands as the answer unless the value proves to be a string, so a malformed message is
    // rejected too and does not leave the page's promise open.
    Result<std::string> answer = fail(ErrorKind::invalid, "a call must be a JSON string");
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        answer = self->handle_page_call(text);
        g_free(text);
    }
    if (answer) {
        // The result is made in the context the message came from. It is JSON text in a string;
        // the bridge parses it before it resolves the page's promise.
        JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer->c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
    } else {
        // A message that is not UTF-8 would reach the page as no rejection at all.
        char* message = g_utf8_make_valid(answer.error().message.c_str(), -1);
        webkit_script_message_reply_return_error_message(reply, message);
        g_free(message);
    }
    // Tells WebKit that the reply has been taken care of; both branches above have answered by
    // now.
    return TRUE;
}

}  // namespace shell::gtk
