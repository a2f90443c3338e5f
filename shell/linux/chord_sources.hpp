#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

// Where a Wayland session may tell an X11 client of Alt + Super: the desktop's
// global-shortcuts portal, or the companion GNOME Shell extension; the X11
// reader hears it only while an X11 window has the focus.
enum class PortalOutcome { pending, granted, refused };

enum class ExtensionState {
    probing,     // not known yet
    no_shell,    // no GNOME Shell on the bus: another desktop
    absent,      // not installed where GNOME Shell looks
    not_loaded,  // installed, but the running shell has not read it (installed this session)
    off,         // loaded, not enabled
    failed,      // the shell could not run it (error, or not made for this version)
    watching,    // enabled and telling us
};

// What GNOME Shell's own word on the extension means here: `shell_state` is
// the "state" of org.gnome.Shell.Extensions.GetExtensionInfo (nullopt when the
// shell does not know the extension at all), `installed` whether its folder is
// where the shell looks. nullopt: a passing state, wait for its change.
[[nodiscard]] std::optional<ExtensionState> extension_state(std::optional<double> shell_state,
                                                            bool installed);

// The one line a user gets at start, once both sources have answered:
// nullopt while that is not so, "" when the chord is heard everywhere.
// `portal_reason` says why the portal gave none (when it refused).
[[nodiscard]] std::optional<std::string> chord_notice(PortalOutcome portal, std::string_view portal_reason,
                                                      ExtensionState extension, std::string_view uuid);

}  // namespace shell::gtk
