#pragma once

#include <gio/gio.h>

#include <string>

#include "chord_sources.hpp"

namespace shell::gtk {

// Alt + Super held, as Tavik's companion GNOME Shell extension tells it: GNOME
// Shell 43 to 47 on Wayland have no global-shortcuts portal, and there the
// shell alone hears the keys a native window gets. We ask the extension to
// watch for us and take its Held and Released signals only from the unique
// name that owns org.gnome.Shell, so no other client on the bus can press the
// chord. The extension being turned on or off, or GNOME Shell coming and
// going, is followed as it happens. Every step runs on the thread-default main
// context of the constructing thread, which advances it by iterating that context.
class ShellExtensionChord {
public:
    ShellExtensionChord(GDBusConnection* bus, std::string uuid);
    ~ShellExtensionChord();
    ShellExtensionChord(const ShellExtensionChord&) = delete;
    ShellExtensionChord& operator=(const ShellExtensionChord&) = delete;

    [[nodiscard]] ExtensionState state() const { return state_; }
    [[nodiscard]] bool held() const { return held_; }
    // Whether `held` changed since the last call.
    bool take_change();

    static constexpr const char* SHELL_NAME = "org.gnome.Shell";
    static constexpr const char* CHORD_PATH = "/dev/orvane/tavik/Chord";
    static constexpr const char* CHORD_INTERFACE = "dev.orvane.tavik.Chord";

private:
    void set_held(bool held);
    void set_state(ExtensionState state);
    void forget_shell();
    void ask_info();
    void take_info(GVariant* info);
    void watch();

    static void on_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
    static void on_vanished(GDBusConnection*, const char* name, gpointer self);
    static void on_info(GObject* source, GAsyncResult* result, gpointer self);
    static void on_watching(GObject* source, GAsyncResult* result, gpointer self);
    static void on_state_changed(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                                 GVariant* parameters, gpointer self);
    static void on_chord(GDBusConnection*, const char* sender, const char*, const char*, const char* member,
                         GVariant* parameters, gpointer self);

    GDBusConnection* bus_;
    GCancellable* cancel_ = nullptr;  // the calls to the current shell
    std::string uuid_;
    std::string shell_;  // the unique name owning org.gnome.Shell: the only sender trusted
    guint name_watch_ = 0;
    guint state_watch_ = 0;
    guint chord_watch_[2] = {0, 0};
    ExtensionState state_ = ExtensionState::probing;
    bool held_ = false;
    bool changed_ = false;
};

}  // namespace shell::gtk
