#include "shell/sandbox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ChooseSandbox, OnWhenItCanStartElseOneLineSayingWhy) {
    struct Case {
        bool launcher, bus_proxy;
        const char* failure;  // nullptr: the trial run worked
        bool enabled;
        std::string warning;
    };
    const std::string prefix = "tavik: web pages run without the process sandbox (";
    const std::vector<Case> cases{
        {true, true, nullptr, true, ""},
        {false, true, nullptr, false, prefix + "bwrap is not installed)"},
        {false, false, nullptr, false, prefix + "bwrap is not installed)"},
        {true, false, nullptr, false, prefix + "xdg-dbus-proxy is not installed)"},
        {true, true, "bwrap: No permissions to creating new namespace\nsecond line\n", false,
         prefix + "bwrap cannot start it here: bwrap: No permissions to creating new namespace)"},
        {true, true, "  \n", false, prefix + "bwrap cannot start it here: no reason given)"},
        {true, true, "", false, prefix + "bwrap cannot start it here: no reason given)"},
        {true, true, "bwrap: setting up uid map: Permission denied \r\n", false,
         prefix + "bwrap cannot start it here: bwrap: setting up uid map: Permission denied)"},
    };
    for (const auto& c : cases) {
        shell::SandboxProbe probe{c.launcher, c.bus_proxy, std::nullopt};
        if (c.failure != nullptr) probe.launcher_failure = c.failure;
        const auto choice = shell::choose_sandbox(probe, "tavik");
        EXPECT_EQ(choice.enabled, c.enabled) << c.warning;
        EXPECT_EQ(choice.warning, c.warning);
        EXPECT_EQ(choice.warning.find('\n'), std::string::npos);
    }
    // A launcher that writes pages of text still gives one short line.
    const auto flood = shell::choose_sandbox({true, true, std::string(100000, 'x')}, "tavik");
    EXPECT_FALSE(flood.enabled);
    EXPECT_LT(flood.warning.size(), 300u);
}

}  // namespace
