#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>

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

// WebKit ends the whole process (a fatal GLib error) when launching a web
// process goes wrong; for the cases known to pass on a second start, the
// process starts itself once more instead.
enum class EngineRestart {
    again,            // a web process died before it said who it was
    without_sandbox,  // the sandbox's bus proxy did not start
};

// What to do about WebKit's fatal `message`; none: let it end the process.
[[nodiscard]] std::optional<EngineRestart> restart_after_engine_error(std::string_view message);

}  // namespace shell
