#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/event_bus.hpp"
#include "shell/page_actions.hpp"
#include "shell/page_protocol.hpp"
#include "shell/page_world.hpp"
#include "webkitgtk/text_scale_policy.hpp"

namespace shell::x11 {
class X11Overlay;
}

namespace shell::gtk {

class GtkApp;
class SandboxTrial;

// One native window holding one web view. The native parts are touched only
// on the main thread; public members marshal there.
class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
public:
    // Main thread only.
    static Result<std::shared_ptr<WebWindow>> create(GtkApp& app, const WindowOptions& options);
    ~WebWindow() override;

    [[nodiscard]] const std::string& label() const override { return label_; }
    [[nodiscard]] App& app() const override;
    [[nodiscard]] GtkApp& shell_app() const { return app_; }

    Result<bool> is_visible() override;
    Result<bool> is_minimized() override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> minimize() override;
    Result<void> unminimize() override;
    Result<void> toggle_maximize() override;
    Result<void> set_focus() override;
    Result<void> close() override;
    Result<void> start_dragging() override;
    Result<void> set_position(Point physical) override;
    Result<void> set_ignore_cursor_events(bool ignore) override;
    Result<std::vector<Monitor>> available_monitors() override;
    Result<std::optional<Monitor>> primary_monitor() override;

    // Main thread only.
    [[nodiscard]] WebKitWebView* view() const { return view_; }
    [[nodiscard]] bool alive() const { return window_ != nullptr; }
    [[nodiscard]] bool page_listens(std::string_view event) const;
    void deliver_to_page(std::string_view event, std::string_view payload_json);
    // Answers one call relayed by the page's bridge: JSON result text or an error.
    Result<std::string> handle_page_call(std::string_view message);
    // The page shown is from the application's origin.
    [[nodiscard]] bool page_is_local() const;

private:
    WebWindow(GtkApp& app, std::string label);

    Result<void> build(const WindowOptions& options);
    Result<void> close_now();
    [[nodiscard]] int scale() const;
    void apply_input_shape();
    void set_input_shape();
    void apply_functions();
    void report_position();
    void apply_size_hints(const text_scale::Sizes& sizes);
    void follow_text_scale();

    static void on_resolution_changed(GdkScreen*, GParamSpec*, gpointer);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
    static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);
    static void on_realize_or_map(GtkWidget*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                      gpointer);

    GtkApp& app_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    bool ignore_cursor_ = false;
    // Overlay windows only (x11/overlay.cpp); gone with the native window.
    std::unique_ptr<x11::X11Overlay> overlay_;
    bool resizable_ = true, maximizable_ = true, minimizable_ = true, closable_ = true;
    std::optional<Point> last_position_;
    std::optional<Size> last_size_;
    // The sizes asked for at 1x, and the text scale the window was last fitted to.
    text_scale::Sizes asked_sizes_;
    bool follows_text_ = true;
    double text_factor_ = 1.0;
    // The page's listener registrations and calls; cleared at every load.
    PageChannel page_channel_;
};

class GtkApp final : public App {
public:
    GtkApp(Config config, WindowEventListener listener);

    [[nodiscard]] const Config& config() const override { return config_; }
    StateRegistry& states() override { return states_; }

    std::shared_ptr<Window> get_window(std::string_view label) override;
    Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;

    ListenerId listen_any(std::string name, EventHandler handler) override;
    void unlisten(ListenerId id) override;
    Result<void> emit_to(std::string_view label, std::string_view name,
                         std::string_view json_payload) override;

    Result<std::filesystem::path> app_config_dir() override;
    Result<std::filesystem::path> app_local_data_dir() override;
    Result<std::unique_ptr<KeyReader>> open_key_reader() override;

    void exit(int status) override;

    // Backend side; main thread unless noted.
    Result<void> start_engine(std::unique_ptr<SandboxTrial> sandbox_trial);
    [[noreturn]] void run_loop();
    [[nodiscard]] WebKitWebContext* web_context() const { return context_; }
    [[nodiscard]] const std::string& origin() const { return origin_; }  // "tavik://localhost/"
    void window_event(Window& window, const WindowEvent& event);
    void window_gone(WebWindow& window);
    // Any thread: host listeners by name; a handler runs on the delivering thread.
    [[nodiscard]] EventBus& bus() { return bus_; }
    // Pages of every window (or of one label) that listen to `name`.
    void deliver_to_pages(std::optional<std::string_view> label, std::string_view name,
                          std::string_view payload);
    // Automation: the view handed to a driver session asking for a browsing context.
    WebKitWebView* automation_view();
    // A live window's view whose web process a new view joins (nullptr: none).
    WebKitWebView* process_peer();

private:
    void create_startup_windows();

    Config config_;
    WindowEventListener window_listener_;
    StateRegistry states_;
    std::string origin_;
    WebKitWebContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::atomic<int> exit_status_{0};
    std::atomic<bool> exit_requested_{false};
    std::atomic<bool> loop_running_{false};

    mutable std::mutex windows_mutex_;
    std::vector<std::shared_ptr<WebWindow>> windows_;

    EventBus bus_;
};

// The isolated world's bridge between the page world (shell/page_world.hpp)
// and the host's message handler; only on a page of `origin` (no trailing "/").
[[nodiscard]] std::string bridge_script(std::string_view origin);
inline constexpr const char* bridge_world = "ov-shell";
inline constexpr const char* bridge_handler = "ovshell";

// Reloads a window's page in a new web process when its process ends.
void recover_web_process(WebWindow& window);

// Asset scheme.
void register_asset_scheme(GtkApp& app);

// Containment of what pages start through the web platform (containment.cpp).
void contain_settings(WebKitSettings* settings);
// Connects the view's page-initiated actions to their decisions; `window` is
// the handlers' data, so its destruction disconnects them.
void contain_view(WebWindow& window, WebKitWebView* view);
// Downloads and the command endpoint's scheme; before the first view.
void contain_context(GtkApp& app);
// The sandbox trial, started right after GTK's start so that bwrap answers
// while the web context starts (nullptr when a restart already turned the
// sandbox off).
[[nodiscard]] std::unique_ptr<SandboxTrial> start_web_sandbox_trial();
// The web process sandbox from that trial: on where it can start, else off
// with one line on standard error. Before the first web process (after one it
// is fatal).
void choose_web_sandbox(GtkApp& app, std::unique_ptr<SandboxTrial> trial);

// Automation for test builds.
void enable_automation(GtkApp& app);

}  // namespace shell::gtk
