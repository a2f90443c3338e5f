#pragma once

#include <X11/Xlib.h>

#include <array>
#include <functional>
#include <vector>

#include "shell/keys.hpp"

namespace shell::x11 {

// Alt and Super read from the held modifier bits as well as from the keys
// (see mutter_modifier_bits.cpp). Belongs to one key reader's connection.
class ModifierBits {
public:
    // The bits (Mod1..Mod5) the Alt and the Super keycodes set, and for each
    // bit the other keys that set it too; again at each key map change.
    void load(Display* display, const std::vector<int>& alt, const std::vector<int>& super);

    // From now on the held bits count, and a change of them reaches the
    // connection as an XKB state event. Needs XKB.
    void take(Display* display);

    // Which of Alt and Super the held bits say; `held(codes)` is whether a key
    // of `codes` is down now. Neither until take().
    [[nodiscard]] HeldKeys read(Display* display,
                                const std::function<bool(const std::vector<int>&)>& held) const;

private:
    unsigned int alt_mask_ = 0;
    unsigned int super_mask_ = 0;
    std::array<std::vector<int>, 8> others_;
    bool taken_ = false;
};

}  // namespace shell::x11
