#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>

namespace shell::gtk {

// Alt + Super held, heard through the desktop portal's GlobalShortcuts
// interface: the only way a Wayland session lets an X11 client hear keys while
// a native window has the keyboard. The conversation is asynchronous; every
// step runs on the thread-default main context of the constructing thread, so
// that thread advances it by iterating its context.
class PortalShortcut {
public:
    enum class Stage { probing, creating, binding, bound, unavailable };

    // `unavailable` is told once, with the reason, when the session offers no
    // working shortcut (no portal, refused, closed, no key given).
    PortalShortcut(GDBusConnection* bus, std::function<void(std::string_view)> unavailable);
    ~PortalShortcut();
    PortalShortcut(const PortalShortcut&) = delete;
    PortalShortcut& operator=(const PortalShortcut&) = delete;

    [[nodiscard]] Stage stage() const { return stage_; }
    [[nodiscard]] bool held() const { return held_; }
    // The trigger the session granted, as it describes it ("" before binding
    // or when it gave no description): the user may have changed ours.
    [[nodiscard]] const std::string& trigger() const { return trigger_; }
    // Whether `held` changed since the last call.
    bool take_change();

    static constexpr const char* SHORTCUT_ID = "summon";
    // The shortcuts notation wants a key after the modifiers: Super as the
    // modifier, Alt as the key.
    static constexpr const char* PREFERRED_TRIGGER = "LOGO+Alt_L";

private:
    void give_up(const std::string& reason);
    void found_interface();
    void create_session();
    void bind();
    std::string request_path(const std::string& token) const;
    guint watch_request(const std::string& path, GDBusSignalCallback callback);
    guint subscribe(const char* interface, const char* member, const char* path,
                    GDBusSignalCallback callback);
    void set_held(bool held);
    void read_shortcuts(GVariant* shortcuts);

    // The call's reply, or null once it failed: given up with `failure` (and the
    // error's own text with `detail`), or silently when cancelled because we are going.
    static GVariant* finish(GObject* source, GAsyncResult* result, gpointer self, std::string_view failure,
                            bool detail = false);
    static void on_probed(GObject* source, GAsyncResult* result, gpointer self);
    static void on_owner(GObject* source, GAsyncResult* result, gpointer self);
    static void on_called(GObject* source, GAsyncResult* result, gpointer self);
    static void on_session_created(GDBusConnection*, const char* sender, const char* path, const char*,
                                   const char*, GVariant* parameters, gpointer self);
    static void on_bound(GDBusConnection*, const char* sender, const char* path, const char*, const char*,
                         GVariant* parameters, gpointer self);
    static void on_key(GDBusConnection*, const char* sender, const char* path, const char*,
                       const char* member, GVariant* parameters, gpointer self);
    static void on_changed(GDBusConnection*, const char* sender, const char* path, const char*, const char*,
                           GVariant* parameters, gpointer self);
    static void on_closed(GDBusConnection*, const char* sender, const char* path, const char*, const char*,
                          GVariant* parameters, gpointer self);

    GDBusConnection* bus_;
    GCancellable* cancel_;
    std::function<void(std::string_view)> unavailable_;
    std::string sender_part_;  // our unique name as the portal spells it in paths
    std::string portal_;       // the portal's unique name: the only sender trusted
    std::string session_;
    std::string request_;  // the request whose Response is awaited
    guint request_watch_ = 0;
    guint key_watch_[3] = {0, 0, 0};
    guint closed_watch_ = 0;
    Stage stage_ = Stage::probing;
    bool held_ = false;
    bool changed_ = false;
    bool told_ = false;
    std::string trigger_;
};

}  // namespace shell::gtk
