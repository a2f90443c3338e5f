#include "shell_extension.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace shell::gtk {

namespace {

constexpr const char* SHELL_PATH = "/org/gnome/Shell";
constexpr const char* EXTENSIONS = "org.gnome.Shell.Extensions";
constexpr int CALL_TIMEOUT_MS = 10000;

// Whether the extension's folder is where GNOME Shell looks for extensions:
// the user's data folder first, then the system's.
bool installed(const std::string& uuid) {
    auto has = [&](const char* base) {
        std::error_code error;
        return base != nullptr &&
               std::filesystem::is_regular_file(
                   std::filesystem::path(base) / "gnome-shell" / "extensions" / uuid / "metadata.json",
                   error);
    };
    if (has(g_get_user_data_dir())) return true;
    for (const char* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir)
        if (has(*dir)) return true;
    return false;
}

}  // namespace

ShellExtensionChord::ShellExtensionChord(GDBusConnection* bus, std::string uuid)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), uuid_(std::move(uuid)) {
    // Told at once who owns the name now (or that nobody does), then of every change.
    name_watch_ = g_bus_watch_name_on_connection(bus_, SHELL_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                                 on_vanished, this, nullptr);
}

ShellExtensionChord::~ShellExtensionChord() {
    forget_shell();
    g_bus_unwatch_name(name_watch_);
    g_object_unref(bus_);
}

bool ShellExtensionChord::take_change() { return std::exchange(changed_, false); }

void ShellExtensionChord::set_held(bool held) {
    if (held_ == held) return;
    held_ = held;
    changed_ = true;
}

void ShellExtensionChord::set_state(ExtensionState state) {
    state_ = state;
    if (state != ExtensionState::watching) set_held(false);
    // A change of source may end a summons or allow one: the reader looks again.
    changed_ = true;
}

void ShellExtensionChord::forget_shell() {
    if (cancel_ != nullptr) {
        g_cancellable_cancel(cancel_);
        g_object_unref(cancel_);
        cancel_ = nullptr;
    }
    if (state_watch_ != 0) g_dbus_connection_signal_unsubscribe(bus_, state_watch_);
    for (guint& watch : chord_watch_) {
        if (watch != 0) g_dbus_connection_signal_unsubscribe(bus_, watch);
        watch = 0;
    }
    state_watch_ = 0;
    shell_.clear();
}

void ShellExtensionChord::on_appeared(GDBusConnection*, const char*, const char* owner, gpointer self) {
    auto* chord = static_cast<ShellExtensionChord*>(self);
    chord->forget_shell();
    chord->shell_ = owner;
    chord->cancel_ = g_cancellable_new();
    chord->state_watch_ = g_dbus_connection_signal_subscribe(
        chord->bus_, owner, EXTENSIONS, "ExtensionStateChanged", SHELL_PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_state_changed, self, nullptr);
    for (int i = 0; i < 2; ++i) {
        chord->chord_watch_[i] = g_dbus_connection_signal_subscribe(
            chord->bus_, owner, CHORD_INTERFACE, i == 0 ? "Held" : "Released", CHORD_PATH, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_chord, self, nullptr);
    }
    chord->set_state(ExtensionState::probing);
    chord->ask_info();
}

void ShellExtensionChord::on_vanished(GDBusConnection*, const char*, gpointer self) {
    auto* chord = static_cast<ShellExtensionChord*>(self);
    chord->forget_shell();
    chord->set_state(ExtensionState::no_shell);
}

void ShellExtensionChord::ask_info() {
    // Asked of the owner itself: what a newcomer to the name says never counts.
    g_dbus_connection_call(bus_, shell_.c_str(), SHELL_PATH, EXTENSIONS, "GetExtensionInfo",
                           g_variant_new("(s)", uuid_.c_str()), G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, cancel_, on_info, this);
}

void ShellExtensionChord::on_info(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        // A shell without the extensions interface runs no extension of ours.
        if (!cancelled) static_cast<ShellExtensionChord*>(self)->set_state(ExtensionState::no_shell);
        return;
    }
    GVariant* info = g_variant_get_child_value(reply, 0);
    static_cast<ShellExtensionChord*>(self)->take_info(info);
    g_variant_unref(info);
    g_variant_unref(reply);
}

void ShellExtensionChord::take_info(GVariant* info) {
    std::optional<double> shell_state;
    double value = 0;
    if (g_variant_n_children(info) > 0 && g_variant_lookup(info, "state", "d", &value)) shell_state = value;
    const auto state = extension_state(shell_state, installed(uuid_));
    if (!state) return;  // a passing state; its change is signalled
    if (*state == ExtensionState::watching) {
        if (state_ != ExtensionState::watching) watch();
        return;
    }
    set_state(*state);
}

void ShellExtensionChord::watch() {
    g_dbus_connection_call(bus_, shell_.c_str(), CHORD_PATH, CHORD_INTERFACE, "Watch", nullptr,
                           G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, cancel_,
                           on_watching, this);
}

void ShellExtensionChord::on_watching(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    auto* chord = static_cast<ShellExtensionChord*>(self);
    if (reply == nullptr) {
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        // Enabled but not answering: not ours, or broken.
        if (!cancelled) chord->set_state(ExtensionState::failed);
        return;
    }
    gboolean held = FALSE;
    g_variant_get(reply, "(b)", &held);
    g_variant_unref(reply);
    chord->set_state(ExtensionState::watching);
    chord->set_held(held != FALSE);
}

void ShellExtensionChord::on_state_changed(GDBusConnection*, const char* sender, const char*, const char*,
                                           const char*, GVariant* parameters, gpointer self) {
    auto* chord = static_cast<ShellExtensionChord*>(self);
    if (chord->shell_ != sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
    const char* uuid = nullptr;
    GVariant* info = nullptr;
    g_variant_get(parameters, "(&s@a{sv})", &uuid, &info);
    if (chord->uuid_ == uuid) chord->take_info(info);
    g_variant_unref(info);
}

void ShellExtensionChord::on_chord(GDBusConnection*, const char* sender, const char*, const char*,
                                   const char* member, GVariant*, gpointer self) {
    auto* chord = static_cast<ShellExtensionChord*>(self);
    if (chord->state_ != ExtensionState::watching || chord->shell_ != sender) return;
    chord->set_held(g_strcmp0(member, "Held") == 0);
}

}  // namespace shell::gtk
