// Quirk: the chord read from the held modifier bits under GNOME on Wayland.
//
// Where: the X11 key reader in a Wayland session (SessionKeyReader asks for
// it); needed under mutter, GNOME's compositor. An X session's key map is the
// truth and needs none of it.
//
// Why: mutter keeps the press of Super (its overlay key) from XWayland and
// passes on only the modifier it sets, so the key map never shows Super down.
// There the held modifiers count too, and a change of them wakes the reader.
// A bit counts only while no other key that sets it is down (Hyper on Mod4,
// say).
//
// Proven by: 'with the main window focused, ... held through the compositor
// summons the circle' in tests/e2e/wayland.test.mjs, Super first and Alt first.
//
// Remove when: mutter hands XWayland the Super press, so those cases pass
// without it.
#include "x11/quirks/mutter_modifier_bits.hpp"

#include <X11/XKBlib.h>

#include <algorithm>

namespace shell::x11 {

void ModifierBits::load(Display* display, const std::vector<int>& alt, const std::vector<int>& super) {
    alt_mask_ = super_mask_ = 0;
    for (auto& codes : others_) codes.clear();
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return;
    auto in = [](const std::vector<int>& codes, int code) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    };
    for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
        for (int slot = 0; slot < map->max_keypermod; ++slot) {
            const int code = map->modifiermap[modifier * map->max_keypermod + slot];
            if (code == 0) continue;
            if (in(alt, code)) alt_mask_ |= 1U << modifier;
            if (in(super, code)) super_mask_ |= 1U << modifier;
            if (!in(alt, code) && !in(super, code))
                others_[static_cast<std::size_t>(modifier)].push_back(code);
        }
    }
    XFreeModifiermap(map);
}

void ModifierBits::take(Display* display) {
    taken_ = true;
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierBaseMask, XkbModifierBaseMask);
    XSync(display, False);
}

HeldKeys ModifierBits::read(Display* display,
                            const std::function<bool(const std::vector<int>&)>& held) const {
    unsigned int modifiers = 0;
    XkbStateRec state{};
    if (taken_ && XkbGetState(display, XkbUseCoreKbd, &state) == Success) modifiers = state.base_mods;
    for (std::size_t modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
        if (held(others_[modifier])) modifiers &= ~(1U << modifier);
    }
    return HeldKeys{(modifiers & alt_mask_) != 0, (modifiers & super_mask_) != 0};
}

}  // namespace shell::x11
