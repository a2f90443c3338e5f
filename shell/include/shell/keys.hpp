#pragma once

#include "shell/result.hpp"

namespace shell {

// Which modifier keys are held down now, whatever window has the focus.
struct HeldKeys {
    bool alt = false;    // either Alt
    bool super = false;  // either Windows/Super key
};

// Reads the global key state. One reader belongs to one thread.
class KeyReader {
public:
    virtual ~KeyReader() = default;
    virtual Result<HeldKeys> read() = 0;
};

}  // namespace shell
