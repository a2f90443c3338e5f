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

    // Whether wait_for_key can sleep until a key moves. A reader that cannot
    // is only polled.
    [[nodiscard]] virtual bool reports_keys() const = 0;

    // Sleeps until a key is pressed or released anywhere (or the key map
    // changes), then returns; whatever else arrived meanwhile is consumed.
    // A key that moved since the last return wakes it at once, so a read()
    // after it never misses a change. Fails when the reader cannot report
    // keys.
    virtual Result<void> wait_for_key() = 0;
};

}  // namespace shell
