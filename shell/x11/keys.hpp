#pragma once

#include <memory>

#include "shell/keys.hpp"
#include "shell/result.hpp"

namespace shell::x11 {

// Reads the whole keyboard with XQueryKeymap on an X connection of its own;
// with X Input 2 it sleeps until a key moves, and it follows the key map
// through XKB. One reader belongs to one thread.
class X11KeyReader : public KeyReader {
public:
    // On the display DISPLAY names; fails without one.
    static Result<std::unique_ptr<X11KeyReader>> open();

    // The held modifier bits count too (x11/quirks/mutter_modifier_bits.cpp).
    virtual void take_modifiers() = 0;
    // Takes every queued event; whether a key or the key map moved.
    virtual bool drain() = 0;
    // The connection's socket, for a wait beside other sources.
    [[nodiscard]] virtual int fd() const = 0;
};

}  // namespace shell::x11
