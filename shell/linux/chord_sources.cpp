/*
 * Boils two sources of a key chord, a portal and a GNOME Shell extension, down to one line of
 * advice. extension_state reduces the shell's number to an ExtensionState, and chord_notice weighs
 * such a state against the portal's outcome. Neither keeps state; both return an empty optional
 * while the answer is still open.
 */
#include "chord_sources.hpp"

namespace shell::gtk {

// The range test is a negation so that NaN fails too, and it precedes the cast because converting
// a double that does not fit an int is undefined.
std::optional<ExtensionState> extension_state(std::optional<double> shell_state, bool installed) {
    if (!shell_state) return installed ? ExtensionState::not_loaded : ExtensionState::absent;
    // A number no GNOME Shell sends is no state of ours to wait for.
    if (!(*shell_state >= 0 && *shell_state <= 1000)) return ExtensionState::failed;
    // GNOME Shell's ExtensionState numbers, 43 to 47.
    switch (static_cast<int>(*shell_state)) {
        case 1:  // enabled
            return ExtensionState::watching;
        case 2:  // disabled
        case 6:  // initialized, never enabled
            return ExtensionState::off;
        case 3:  // error
        case 4:  // out of date
            return ExtensionState::failed;
        case 99:  // uninstalled
            return ExtensionState::absent;
        default:  // downloading, disabling, enabling: a change follows
            return std::nullopt;
    }
}

std::optional<std::string> chord_notice(PortalOutcome portal, std::string_view portal_reason,
                                        ExtensionState extension, std::string_view uuid) {
    // An empty string means nothing to report. One working source is enough: granted beside a
    // probing extension ends here without waiting.
    if (portal == PortalOutcome::granted || extension == ExtensionState::watching) return std::string();
    // With neither source working, advice needs both outcomes: pending beside absent gives no
    // value yet, since the portal may still grant.
    if (portal == PortalOutcome::pending || extension == ExtensionState::probing) return std::nullopt;

    const std::string name = "Tavik's GNOME Shell extension " + std::string(uuid);
    std::string line = "keys: ";
    line.append(portal_reason);
    switch (extension) {
        case ExtensionState::absent:
            line += "; " + name +
                    " is not installed: install Tavik's package, or copy share/gnome-shell/extensions/" +
                    std::string(uuid) +
                    " of its install to ~/.local/share/gnome-shell/extensions/, then log out and in";
            break;
        case ExtensionState::not_loaded:
            line += "; " + name + " was installed after GNOME Shell started: log out and in once";
            break;
        case ExtensionState::off:
            line +=
                "; " + name + " is off: turn it on with 'gnome-extensions enable " + std::string(uuid) + "'";
            break;
        case ExtensionState::failed:
            line += "; " + name + " does not run on this GNOME Shell ('gnome-extensions info " +
                    std::string(uuid) + "' says why)";
            break;
        default:
            break;
    }
    line += "; Alt + Super is heard only while an X11 window has the focus";
    return line;
}

}  // namespace shell::gtk
