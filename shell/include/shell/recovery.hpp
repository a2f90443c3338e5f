#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace shell {

// When a window's web process ends, its page is loaded again in a new one.
// A process that keeps dying is not restarted in a tight loop: from the
// `tolerated`-th end within `window` on, each reload waits twice as long as
// the one before, from `first_wait` up to `longest_wait`.
class RestartPolicy {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t tolerated = 3;
    static constexpr std::chrono::seconds window{60};
    static constexpr std::chrono::milliseconds first_wait{1000};
    static constexpr std::chrono::milliseconds longest_wait{30000};

    // Records an end at `now`; gives how long to wait before the reload.
    [[nodiscard]] std::chrono::milliseconds on_end(Clock::time_point now);
    // Ends within the window as of the last on_end, that one included.
    [[nodiscard]] std::size_t recent() const { return ends_.size(); }

private:
    std::deque<Clock::time_point> ends_;
};

}  // namespace shell
