// The engine's lower bound: a bare GTK 3 + WebKitGTK program with the same
// built page served from a custom scheme, nothing else. It talks to WebKit
// directly on purpose: it is a yardstick for the app, not part of it.
//
//   baseline_webkit --dist DIR --data DIR [--windows 1|2] [--related]
//                   [--hw default|never|always|on-demand]
//
// Prints one line per window once the page has painted its first content:
//   paint <label> <timeOrigin ms> <first-contentful-paint ms>
// and, with --trace, one line per start-up phase as the app's trace has them:
//   trace <phase> <CLOCK_MONOTONIC ns>
// then stays up (and idle) until it gets SIGTERM or SIGINT.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Filled by parse before anything else in main runs, then read by mark, serve and apply_hw_policy
// as shared state. The empty dist and data are not usable defaults: parse refuses to go on until
// both are given.
struct Options {
    std::string dist;
    std::string data;
    int windows = 1;
    bool related = false;
    std::string hw = "default";
    bool trace = false;
};

// Per-window state handed to the signal handlers and the timer as their user data, so its address
// has to stay valid for as long as the main loop runs.
struct Window {
    const char* label = "";
    WebKitWebView* view = nullptr;
    // Goes from false to true once, when the paint line is printed, and from then on blocks a
    // second line and a new timer.
    bool reported = false;
    // GLib source id of the polling timer, 0 while there is none. It must return to 0 when the
    // source goes, because a removed id must not be passed to g_source_remove again.
    guint poll = 0;
};

Options options;
Window windows[2];

// Joins phase and label with a colon only when there is a label. At 12 s and 345 ns on the clock,
// mark("view", "main") prints "trace view:main 12000000345".
void mark(const char* phase, const char* label = nullptr) {
    if (!options.trace) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("trace %s%s%s %lld\n", phase, label ? ":" : "", label ? label : "",
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    // A piped stdout is block-buffered and the process then sits idle, so without the flush a
    // reader would not get the line until exit.
    std::fflush(stdout);
}

const char* mime_for(const std::string& path) {
    auto ends = [&](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        // The length test must come first: for "/a" and ".html", 2 - 5 would wrap around to a huge
        // position and compare would throw.
        return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
    };
    if (ends(".html")) return "text/html";
    if (ends(".js")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    // The path comes without the query, so "/index.html?circle" also reads index.html; the page
    // can tell the two windows apart by its own URL.
    if (path.empty() || path == "/") path = "/index.html";
    // The path brings its leading slash, so a dist of "out" gives "out/index.html".
    const std::string file = options.dist + path;
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(file.c_str(), &contents, &length, &error)) {
        // The request has to be finished on this route too, or the load would stay pending. The
        // error is still ours afterwards and is freed here.
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Takes over the buffer, which is why contents is never freed separately; it goes with the
    // last reference to the bytes.
    GBytes* bytes = g_bytes_new_take(contents, length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    // Same shape of answer as the app's: explicit headers, so the cost matches.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", mime_for(path));
    webkit_uri_scheme_response_set_content_type(response, mime_for(path));
    // The response takes ownership of the headers, so they get no unref below, unlike the three
    // objects created here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Gives an empty string until the entry exists, then two numbers in milliseconds. An answer of
// "1000.5 182" means the paint came at 1000.5 + 182 = 1182.5 on the epoch scale.
constexpr const char* paint_query =
    "(() => { const e = performance.getEntriesByType('paint')"
    ".find(p => p.name === 'first-contentful-paint');"
    " return e ? performance.timeOrigin + ' ' + e.startTime : ''; })()";

void on_paint_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* window = static_cast<Window*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // A failed evaluation is dropped without a message; the timer is still running, so the next
    // tick asks again.
    if (!value) {
        g_error_free(error);
        return;
    }
    gchar* text = jsc_value_to_string(value);
    // Ticks do not wait for earlier answers, so several queries may be in flight and more than one
    // can come back with a time. Only the first is printed.
    if (text && *text && !window->reported) {
        window->reported = true;
        std::printf("paint %s %s\n", window->label, text);
        std::fflush(stdout);
        if (window->poll) g_source_remove(window->poll);
        window->poll = 0;
    }
    g_free(text);
    g_object_unref(value);
}

// Starts one asynchronous query for each tick; the result arrives in on_paint_answer, which also
// ends the timer.
gboolean poll_paint(gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->reported) {
        window->poll = 0;
        return G_SOURCE_REMOVE;
    }
    webkit_web_view_evaluate_javascript(window->view, paint_query, -1, nullptr, nullptr, nullptr,
                                        on_paint_answer, window);
    return G_SOURCE_CONTINUE;
}

// Paint timing is read only after the load finished, so the reading itself
// costs the page nothing before its first paint; polling stops once found.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) mark("committed", window->label);
    if (event == WEBKIT_LOAD_FINISHED) mark("loaded", window->label);
    // A further finished load must not start a second timer while one runs, nor start polling
    // again after the paint was reported.
    if (event != WEBKIT_LOAD_FINISHED || window->poll || window->reported) return;
    // Asks at once instead of 50 ms later. The answer is delivered by the main loop, so it cannot
    // arrive before the next line has stored the timer id it needs to remove.
    poll_paint(window);
    window->poll = g_timeout_add(50, poll_paint, window);
}

void on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    std::fprintf(stderr, "baseline_webkit: the web process of %s ended (reason %d)\n",
                 static_cast<Window*>(data)->label, static_cast<int>(reason));
}

void on_load_failed_message(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    std::fprintf(stderr, "baseline_webkit: loading %s failed: %s\n", uri, error->message);
}

void apply_hw_policy(WebKitWebView* view) {
    if (options.hw == "default") return;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Stands for "always"; parse has already refused anything but the four known names, so no
    // other value falls through to it.
    WebKitHardwareAccelerationPolicy policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    if (options.hw == "never") policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (options.hw == "on-demand") policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
}

GtkWidget* make_window(int width, int height, bool small) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), small ? "baseline-circle" : "baseline-main");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    if (small) {
        GdkGeometry geometry{};
        // Equal minimum and maximum pin the size, where the default size alone would be just a
        // starting value.
        geometry.min_width = geometry.max_width = width;
        geometry.min_height = geometry.max_height = height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
        gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
        GdkScreen* screen = gtk_widget_get_screen(window);
        // The visual has to be set before the window is realized, which happens at
        // gtk_widget_show_all in main. Without an RGBA visual the window keeps its ordinary one
        // and cannot be see-through.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
        // Keeps GTK from painting the theme background, which would cover the transparency that
        // main's clear web view background lets through.
        gtk_widget_set_app_paintable(window, TRUE);
    }
    return window;
}

// GLib calls this from the main loop, not in signal context, so it may call into GTK.
gboolean on_quit_signal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

// Runs before gtk_init, so GTK's own options, such as --display, are refused as unknown too.
bool parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument whatever it looks like: "--dist --data d" sets dist to
        // "--data" and then fails on "d". With nothing left it gives an empty string, which the
        // checks below reject; for --windows, atoi turns it into 0.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--dist")
            options.dist = value();
        else if (arg == "--data")
            options.data = value();
        else if (arg == "--windows")
            options.windows = std::atoi(value().c_str());
        else if (arg == "--related")
            options.related = true;
        else if (arg == "--hw")
            options.hw = value();
        else if (arg == "--trace")
            options.trace = true;
        else {
            std::fprintf(stderr, "baseline_webkit: unknown argument %s\n", arg.c_str());
            return false;
        }
    }
    // The upper limit of 2 matches the sizes of the windows and pages arrays that main indexes.
    if (options.dist.empty() || options.data.empty() || options.windows < 1 || options.windows > 2) {
        std::fprintf(stderr,
                     "usage: baseline_webkit --dist DIR --data DIR [--windows 1|2] [--related] [--hw POLICY] "
                     "[--trace]\n");
        return false;
    }
    if (options.hw != "default" && options.hw != "never" && options.hw != "always" &&
        options.hw != "on-demand") {
        std::fprintf(stderr, "baseline_webkit: --hw must be default, never, always or on-demand\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!parse(argc, argv)) return 2;
    // Loaded and linked: where the app's trace says "loaded".
    mark("loaded");
    gtk_init(&argc, &argv);
    mark("gtk-init");

    // One persistent data manager and one context for every view, as the app has.
    const std::string cache = options.data + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", options.data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // Must precede the first load, since both pages live under this scheme.
    webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
    mark("web-context");

    const char* pages[2] = {"bench://localhost/index.html", "bench://localhost/index.html?circle"};
    for (int i = 0; i < options.windows; ++i) {
        const bool circle = i == 1;
        GtkWidget* window = circle ? make_window(64, 64, true) : make_window(1100, 700, false);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        GtkWidget* view = nullptr;
        if (circle && options.related) {
            // The related view is asked to share the main view's web process and takes its context
            // from it, so none is passed. It needs windows[0].view, which the first pass of the
            // loop has set.
            view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", windows[0].view,
                                           "user-content-manager", content, nullptr));
        } else {
            view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", content, nullptr));
        }
        g_object_unref(content);
        windows[i].label = circle ? "circle" : "main";
        windows[i].view = WEBKIT_WEB_VIEW(view);
        apply_hw_policy(windows[i].view);
        if (circle) {
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(windows[i].view, &clear);
        }
        // Handlers are connected before the load starts, so no load event is missed.
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &windows[i]);
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed_message), nullptr);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_ended), &windows[i]);
        gtk_container_add(GTK_CONTAINER(window), view);
        // Closing either window ends the whole program, not just that view.
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        webkit_web_view_load_uri(windows[i].view, pages[i]);
        gtk_widget_show_all(window);
        mark("view", windows[i].label);
    }

    // Installed after the windows are built; a signal that comes earlier gets the default action
    // and ends the process at once.
    g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
    g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
    gtk_main();
    g_object_unref(context);
    g_object_unref(manager);
    return 0;
}
