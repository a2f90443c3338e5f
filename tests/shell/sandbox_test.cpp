#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../shell/webkitgtk/sandbox_policy.hpp"

namespace {

TEST(ChooseSandbox, OnWhenItCanStartElseOneLineSayingWhy) {
    struct Case {
        bool launcher, bus_proxy;
        const char* failure;  // nullptr: the trial run worked
        const char* dead_bus;
        bool enabled;
        std::string warning;
    };
    const std::string prefix = "tavik: web pages run without the process sandbox (";
    const std::vector<Case> cases{
        {true, true, nullptr, nullptr, true, ""},
        {false, true, nullptr, nullptr, false, prefix + "bwrap is not installed)"},
        {false, false, nullptr, nullptr, false, prefix + "bwrap is not installed)"},
        {true, false, nullptr, nullptr, false, prefix + "xdg-dbus-proxy is not installed)"},
        {true, true, "bwrap: No permissions to creating new namespace\nsecond line\n", nullptr, false,
         prefix + "bwrap cannot start it here: bwrap: No permissions to creating new namespace)"},
        {true, true, "  \n", nullptr, false, prefix + "bwrap cannot start it here: no reason given)"},
        {true, true, "", nullptr, false, prefix + "bwrap cannot start it here: no reason given)"},
        {true, true, "bwrap: setting up uid map: Permission denied \r\n", nullptr, false,
         prefix + "bwrap cannot start it here: bwrap: setting up uid map: Permission denied)"},
        {true, true, nullptr, "unix:path=/run/user/1000/at-spi/bus_0,guid=1", false,
         prefix + "the accessibility bus of this session does not answer at "
                  "unix:path=/run/user/1000/at-spi/bus_0,guid=1)"},
        // A missing helper is the plainer reason.
        {true, false, nullptr, "unix:path=/gone", false, prefix + "xdg-dbus-proxy is not installed)"},
    };
    for (const auto& c : cases) {
        shell::SandboxProbe probe{c.launcher, c.bus_proxy, std::nullopt, std::nullopt};
        if (c.failure != nullptr) probe.launcher_failure = c.failure;
        if (c.dead_bus != nullptr) probe.dead_accessibility_bus = c.dead_bus;
        const auto choice = shell::choose_sandbox(probe, "tavik");
        EXPECT_EQ(choice.enabled, c.enabled) << c.warning;
        EXPECT_EQ(choice.warning, c.warning);
        EXPECT_EQ(choice.warning.find('\n'), std::string::npos);
    }
    // A launcher that writes pages of text still gives one short line.
    const auto flood = shell::choose_sandbox({true, true, std::string(100000, 'x'), std::nullopt}, "tavik");
    EXPECT_FALSE(flood.enabled);
    EXPECT_LT(flood.warning.size(), 300u);
}

TEST(BusSocketPaths, EveryUnixPathOfTheAddressDecoded) {
    struct Case {
        const char* address;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases{
        {"unix:path=/run/user/1000/bus", {"/run/user/1000/bus"}},
        {"unix:path=/tmp/dbus-Ab1,guid=35fe98", {"/tmp/dbus-Ab1"}},
        {"unix:guid=35fe98,path=/tmp/x", {"/tmp/x"}},
        {"unix:path=/a/b;unix:path=/c/d", {"/a/b", "/c/d"}},
        {"unix:path=/with%20space/bus", {"/with space/bus"}},
        {"unix:path=/bad%zzescape%2", {"/bad%zzescape%2"}},
        {"unix:abstract=/tmp/dbus-x,guid=1", {}},
        {"tcp:host=localhost,port=1234;unix:path=/p", {"/p"}},
        {"unixpath=/not", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::bus_socket_paths(c.address), c.paths) << c.address;
}

TEST(StaleBusVariables, OnlyThoseNamingASocketThatDoesNotAnswer) {
    const std::set<std::string> live{"/run/user/1000/bus", "/run/user/1000/at-spi/bus_0"};
    const auto answers = [&](const std::string& path) { return live.contains(path); };
    struct Case {
        std::map<std::string, std::string> environment;
        std::vector<std::string_view> stale;
    };
    const std::vector<Case> cases{
        {{}, {}},
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}}, {}},
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/gone/bus"}}, {"DBUS_SESSION_BUS_ADDRESS"}},
        {{{"AT_SPI_BUS_ADDRESS", "unix:path=/gone/at-spi/bus_0,guid=1"}}, {"AT_SPI_BUS_ADDRESS"}},
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/gone/bus"},
          {"AT_SPI_BUS_ADDRESS", "unix:path=/run/user/1000/at-spi/bus_0"}},
         {"DBUS_SESSION_BUS_ADDRESS"}},
        // One dead socket among several is enough for WebKit's bind to fail.
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus;unix:path=/gone/bus"}},
         {"DBUS_SESSION_BUS_ADDRESS"}},
        // Nothing to bind, nothing to check.
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/dbus-1"}}, {}},
        // Other variables are not WebKit's buses.
        {{{"SOME_BUS_ADDRESS", "unix:path=/gone/bus"}}, {}},
    };
    for (const auto& c : cases) {
        const auto value = [&](std::string_view name) -> const char* {
            const auto found = c.environment.find(std::string(name));
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(shell::stale_bus_variables(value, answers), c.stale);
    }
}

}  // namespace
