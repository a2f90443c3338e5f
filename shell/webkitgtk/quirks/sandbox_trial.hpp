#pragma once

#include <memory>

#include "webkitgtk/sandbox_policy.hpp"

namespace shell::gtk {

// A trial of the web process sandbox (see sandbox_trial.cpp), started before
// the web context and finished before the first web process. Main thread.
class SandboxTrial {
public:
    // What can be seen at once; bwrap is launched and left to answer.
    [[nodiscard]] static std::unique_ptr<SandboxTrial> start();
    // What the trial found; waits for bwrap's answer, a few seconds at most.
    [[nodiscard]] SandboxProbe finish();
    ~SandboxTrial();
    SandboxTrial(const SandboxTrial&) = delete;
    SandboxTrial& operator=(const SandboxTrial&) = delete;

    struct Launch;

private:
    SandboxTrial() = default;
    SandboxProbe probe_;
    std::unique_ptr<Launch> launch_;
};

}  // namespace shell::gtk
