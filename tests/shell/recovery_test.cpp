/*
 * Checks two decisions about a web engine that ended: how long to wait before the next start, and
 * whether an engine error should lead to another start at all. Both work on passed-in values,
 * times for the one and a message with the way this run was started for the other, so the tables
 * cover minutes of behaviour without waiting.
 */
#include "shell/recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "../../shell/webkitgtk/engine_restart_policy.hpp"

namespace {

using namespace std::chrono_literals;

// The wait depends on how many ends, the new one included, are less than 60 s old: none for one or
// two, then 1 s, doubled each time up to 30 s. With ends at 0, 30, 61 and 62 s, the one at 61
// finds only the one at 30 still counting and waits 0; the one at 62 is the third and waits 1 s.
TEST(RestartPolicy, WaitsGrowOnlyForRepeatedEndsWithinAMinute) {
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> ends;  // since the first
        std::vector<std::chrono::milliseconds> waits;
    };
    const std::vector<Case> cases{
        {"one end", {0ms}, {0ms}},
        {"two ends: both at once", {0ms, 1s}, {0ms, 0ms}},
        {"the third within a minute waits", {0ms, 10s, 20s}, {0ms, 0ms, 1s}},
        {"each further one twice as long", {0ms, 1s, 2s, 3s, 4s}, {0ms, 0ms, 1s, 2s, 4s}},
        {"capped", {0s, 1s, 2s, 3s, 4s, 5s, 6s, 7s, 8s, 9s}, {0ms, 0ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}},
        {"ends older than a minute are forgotten", {0s, 30s, 61s, 62s}, {0ms, 0ms, 0ms, 1s}},
        {"exactly a minute apart counts as apart", {0s, 1s, 60s}, {0ms, 0ms, 0ms}},
        {"after a quiet minute, at once again", {0s, 1s, 2s, 3s, 100s}, {0ms, 0ms, 1s, 2s, 0ms}},
    };
    for (const auto& c : cases) {
        shell::RestartPolicy policy;
        const auto start = shell::RestartPolicy::Clock::time_point{} + 1000h;
        std::vector<std::chrono::milliseconds> waits;
        waits.reserve(c.ends.size());
        for (auto end : c.ends) waits.push_back(policy.on_end(start + end));
        EXPECT_EQ(waits, c.waits) << c.name;
    }
}

TEST(RestartPolicy, CountsTheRecentEnds) {
    shell::RestartPolicy policy;
    const auto start = shell::RestartPolicy::Clock::time_point{} + 1000h;
    (void)policy.on_end(start);
    (void)policy.on_end(start + 5s);
    EXPECT_EQ(policy.recent(), 2U);
    (void)policy.on_end(start + 66s);
    // At 66 s the earlier ends are 66 and 61 s old, so just the new one is left.
    EXPECT_EQ(policy.recent(), 1U);
}

// The second argument is how the running process was itself started, nullopt for a plain start. A
// short read leads from plain to again, then to without_sandbox, then to nullopt, so the chain of
// restarts ends; a proxy failure goes straight to without_sandbox. The message must begin with the
// known text: the indented one does not count.
TEST(RestartAfterEngineError, OnlyTheKnownLaunchFailuresStartAgainThenWithoutTheSandbox) {
    using shell::EngineRestart;
    const char* short_read =
        "readPIDFromPeer: Unexpected short read from PID socket. (This usually means the auxiliary process "
        "crashed immediately. Investigate that instead!)";
    const char* proxy = "Failed to fully launch dbus-proxy: Child process exited with code 1";
    struct Case {
        const char* message;
        std::optional<EngineRestart> this_start;
        std::optional<EngineRestart> restart;
    };
    const std::vector<Case> cases{
        {short_read, std::nullopt, EngineRestart::again},
        {"readPIDFromPeer: No pid returned on PID socket", std::nullopt, EngineRestart::again},
        {proxy, std::nullopt, EngineRestart::without_sandbox},
        {"Failed to make syncfds for dbus-proxy: Too many open files", std::nullopt,
         EngineRestart::without_sandbox},
        // The same end in the restarted run: the sandbox goes.
        {short_read, EngineRestart::again, EngineRestart::without_sandbox},
        {proxy, EngineRestart::again, EngineRestart::without_sandbox},
        // Without the sandbox there is nothing left to try.
        {short_read, EngineRestart::without_sandbox, std::nullopt},
        {proxy, EngineRestart::without_sandbox, std::nullopt},
        // Anything else still ends the process as before.
        {"Sandboxing cannot be changed after subprocesses were spawned.", std::nullopt, std::nullopt},
        {"Sandboxing cannot be changed after subprocesses were spawned.", EngineRestart::again, std::nullopt},
        {"  readPIDFromPeer: indented", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::restart_after_engine_error(c.message, c.this_start), c.restart)
            << c.message << " in a run started " << (c.this_start ? static_cast<int>(*c.this_start) : -1);
}

}  // namespace
