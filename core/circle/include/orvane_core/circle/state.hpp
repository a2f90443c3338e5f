#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "shell/geometry.hpp"

namespace orvane_core::circle {

// The circle's shared record, one per process, kept in the shell's state
// registry. `position` and `saved` are touched only while `mutex` is held;
// `called` is written by the summon watcher alone and never under the lock.
struct Circle {
    std::mutex mutex;
    std::optional<shell::Point> position;  // where the circle window is now
    std::optional<shell::Point> saved;     // what circle.json is known to hold
    std::atomic<bool> called{false};
};

// Payload of "circle:state".
struct CircleState {
    bool called = false;
    bool open = false;
    friend bool operator==(const CircleState&, const CircleState&) = default;
};

// Compact JSON with "called" first: {"called":false,"open":true}
[[nodiscard]] std::string to_json(const CircleState& state);

}  // namespace orvane_core::circle
