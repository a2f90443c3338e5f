/*
 * Turns the number of recent ends into a restart delay: zero below `tolerated`, `first_wait` on
 * reaching it, then doubled per further end up to `longest_wait`.
 */
#include "shell/recovery.hpp"

#include <algorithm>

namespace shell {

std::chrono::milliseconds RestartPolicy::on_end(Clock::time_point now) {
    while (!ends_.empty() && now - ends_.front() >= window) ends_.pop_front();
    ends_.push_back(now);
    if (ends_.size() < tolerated) return std::chrono::milliseconds{0};
    auto wait = first_wait;
    for (std::size_t extra = ends_.size() - tolerated; extra > 0 && wait < longest_wait; --extra) wait *= 2;
    return std::min(wait, longest_wait);
}

}  // namespace shell
