/*
 * Checks the decisions around WebKit's process sandbox: whether to switch it on, which bus
 * variables point at dead sockets, and which folder variables or folders would get in its way. The
 * functions under test get their findings as arguments, as a filled probe or as callables for
 * environment, sockets and folders, so the tables can describe whole machines without touching the
 * real one. choose_sandbox turns a probe into an on or off choice with a warning line for the off
 * case.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../shell/webkitgtk/sandbox_policy.hpp"

namespace {

// Reasons have a rank: a missing bwrap is named before a missing xdg-dbus-proxy, and that before a
// dead accessibility bus. Of the launcher's output just the first line is used, trimmed; if that
// leaves nothing, the text is "no reason given".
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
    {
        // A folder bwrap cannot bind is said before the trial's findings.
        const shell::SandboxProbe probe{true, true, "bwrap: Can't find source path", "unix:path=/gone",
                                        "XDG_CONFIG_HOME /home/u/cfg is not a folder"};
        // Three findings are set at once here, and the folder wins over the launcher's failure and
        // the dead bus.
        const auto choice = shell::choose_sandbox(probe, "tavik");
        EXPECT_FALSE(choice.enabled);
        EXPECT_EQ(choice.warning, prefix + "XDG_CONFIG_HOME /home/u/cfg is not a folder)");
    }
    for (const auto& c : cases) {
        shell::SandboxProbe probe{c.launcher, c.bus_proxy, std::nullopt, std::nullopt, std::nullopt};
        // An empty text still counts as a failure: "" means the trial failed without a word,
        // nullopt that it worked.
        if (c.failure != nullptr) probe.launcher_failure = c.failure;
        if (c.dead_bus != nullptr) probe.dead_accessibility_bus = c.dead_bus;
        const auto choice = shell::choose_sandbox(probe, "tavik");
        EXPECT_EQ(choice.enabled, c.enabled) << c.warning;
        EXPECT_EQ(choice.warning, c.warning);
        EXPECT_EQ(choice.warning.find('\n'), std::string::npos);
    }
    // A launcher that writes pages of text still gives one short line.
    const auto flood =
        shell::choose_sandbox({true, true, std::string(100000, 'x'), std::nullopt, std::nullopt}, "tavik");
    EXPECT_FALSE(flood.enabled);
    // 100000 characters came in, so the text has to be cut; the bound leaves room for the prefix
    // and does not pin the exact length.
    EXPECT_LT(flood.warning.size(), 300u);
}

// Addresses are split at semicolons, each into a transport and its comma-separated keys; the path
// key may come before or after the guid. %20 becomes a space, while %zz and a cut-off %2 are kept
// as written. Abstract sockets and tcp have no socket file, so they give no path.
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

// A variable is reported once, when at least one of its unix paths is refused by `answers`. An
// unset variable and one without such paths give nothing to report.
TEST(StaleBusVariables, OnlyThoseNamingASocketThatDoesNotAnswer) {
    const std::set<std::string> live{"/run/user/1000/bus", "/run/user/1000/at-spi/bus_0"};
    // A path answers when it is in the live set, so no socket is opened.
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
        // As with getenv, nullptr means unset, which differs from set but empty.
        const auto value = [&](std::string_view name) -> const char* {
            const auto found = c.environment.find(std::string(name));
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(shell::stale_bus_variables(value, answers), c.stale);
    }
}

using Environment = std::map<std::string, std::string>;

// The returned callable holds a reference to the map, and its results point into the map's
// strings, so the map must outlive both. That holds for the cases' own environments; a temporary
// map would dangle.
auto lookup(const Environment& environment) {
    return [&environment](std::string_view name) -> const char* {
        const auto found = environment.find(std::string(name));
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}

// Only a leading slash makes a value absolute: ~/.cache is relative, and so is an empty value,
// while an unset variable is not reported. The results are compared in order, and data, cache,
// state is not the map's alphabetical order, so the function goes through the names in an order of
// its own.
TEST(RelativeFolderVariables, OnlyTheBaseDirectoryOnesNotStartingAtTheRoot) {
    struct Case {
        Environment environment;
        std::vector<std::string_view> relative;
    };
    const std::vector<Case> cases{
        {{}, {}},
        {{{"XDG_CONFIG_HOME", "/home/u/.config"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, {}},
        {{{"XDG_CONFIG_HOME", "relconfig"}}, {"XDG_CONFIG_HOME"}},
        {{{"XDG_DATA_HOME", "./data"}, {"XDG_CACHE_HOME", "~/.cache"}, {"XDG_STATE_HOME", "../state"}},
         {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}},
        {{{"XDG_RUNTIME_DIR", "run"}, {"XDG_CONFIG_HOME", "/abs"}}, {"XDG_RUNTIME_DIR"}},
        // Set but empty is no absolute path either.
        {{{"XDG_CACHE_HOME", ""}}, {"XDG_CACHE_HOME"}},
        // Other folders are not ours to judge.
        {{{"XDG_DATA_DIRS", "share"}, {"HOME", "home"}}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::relative_folder_variables(lookup(c.environment)), c.relative);
}

// Folders are held to two standards. Home folders may be missing, and an unwritable configuration
// folder passes, but a file in their place does not. The runtime folder must exist or be makeable,
// and be writable. Its owner matters only when it cannot be written: {directory, false, false} is
// put down to another user, {directory, false, true} passes, and {directory, true, false} is
// reported as not writable.
TEST(UnbindableFolder, AFileInAFoldersPlaceOrARuntimeFolderNotTheUsers) {
    using Kind = shell::FolderFacts::Kind;
    // The two flags are ownership by the user and write access, in that order.
    const shell::FolderFacts dir{Kind::directory, true, true};
    const Environment usual{{"HOME", "/home/u"},
                            {"XDG_CONFIG_HOME", "/home/u/.config"},
                            {"XDG_DATA_HOME", "/home/u/.local/share"},
                            {"XDG_CACHE_HOME", "/home/u/.cache"},
                            {"XDG_RUNTIME_DIR", "/run/user/1000"}};
    struct Case {
        const char* name;
        Environment environment;
        std::map<std::string, shell::FolderFacts> found;  // any other path: a folder of the user's
        std::optional<std::string> unbindable;
    };
    // With HOME alone, the configuration folder is looked for at /home/u/.config, and the cache
    // folder takes the runtime folder's part, so the stricter rules then apply to /home/u/.cache
    // under the name XDG_CACHE_HOME. Without HOME there is no path to judge.
    const std::vector<Case> cases{
        {"every folder usable", usual, {}, std::nullopt},
        {"a file as the configuration folder",
         usual,
         {{"/home/u/.config", {Kind::not_folder}}},
         "XDG_CONFIG_HOME /home/u/.config is not a folder"},
        {"a file as the data folder",
         usual,
         {{"/home/u/.local/share", {Kind::not_folder}}},
         "XDG_DATA_HOME /home/u/.local/share is not a folder"},
        {"a cache folder that cannot be looked at",
         usual,
         {{"/home/u/.cache", {Kind::unreachable}}},
         "XDG_CACHE_HOME /home/u/.cache cannot be reached"},
        // Left out of the sandbox by WebKit.
        {"missing home folders",
         usual,
         {{"/home/u/.config", {Kind::missing}},
          {"/home/u/.local/share", {Kind::missing}},
          {"/home/u/.cache", {Kind::missing}}},
         std::nullopt},
        {"an unwritable configuration folder",
         usual,
         {{"/home/u/.config", {Kind::directory, true, false}}},
         std::nullopt},
        {"a file as the runtime folder",
         usual,
         {{"/run/user/1000", {Kind::not_folder}}},
         "XDG_RUNTIME_DIR /run/user/1000 is not a folder"},
        {"a runtime folder that cannot be made",
         usual,
         {{"/run/user/1000", {Kind::missing}}},
         "XDG_RUNTIME_DIR /run/user/1000 is missing and cannot be made"},
        {"a runtime folder of another user",
         usual,
         {{"/run/user/1000", {Kind::directory, false, false}}},
         "XDG_RUNTIME_DIR /run/user/1000 belongs to another user"},
        // Root's case, under sudo -E: WebKit makes its files there all the same.
        {"another user's runtime folder it may write in",
         usual,
         {{"/run/user/1000", {Kind::directory, false, true}}},
         std::nullopt},
        {"an unwritable runtime folder",
         usual,
         {{"/run/user/1000", {Kind::directory, true, false}}},
         "XDG_RUNTIME_DIR /run/user/1000 is not writable"},
        // Unset variables: GLib's defaults below $HOME, the cache for the runtime folder.
        {"the default configuration folder a file",
         {{"HOME", "/home/u"}},
         {{"/home/u/.config", {Kind::not_folder}}},
         "XDG_CONFIG_HOME /home/u/.config is not a folder"},
        {"no runtime folder and the cache of another user",
         {{"HOME", "/home/u"}},
         {{"/home/u/.cache", {Kind::directory, false, false}}},
         "XDG_CACHE_HOME /home/u/.cache belongs to another user"},
        {"no $HOME and no variables", {}, {}, std::nullopt},
        // The first of several, in the order WebKit's launch meets them.
        {"a file as every folder",
         usual,
         {{"/home/u/.config", {Kind::not_folder}},
          {"/home/u/.cache", {Kind::not_folder}},
          {"/run/user/1000", {Kind::not_folder}}},
         "XDG_CONFIG_HOME /home/u/.config is not a folder"},
    };
    for (const auto& c : cases) {
        // Records each query with its make flag, so the test can check afterwards which folders
        // the function wanted created.
        std::vector<std::pair<std::string, bool>> asked;
        const auto facts = [&](const std::string& path, bool make) {
            asked.emplace_back(path, make);
            const auto found = c.found.find(path);
            // A path the case does not list counts as the user's own writable folder, so each case
            // spells out just what is unusual.
            return found == c.found.end() ? dir : found->second;
        };
        EXPECT_EQ(shell::unbindable_folder(lookup(c.environment), facts), c.unbindable) << c.name;
        // Only the runtime folder is made where missing.
        const std::string runtime =
            c.environment.contains("XDG_RUNTIME_DIR") ? "/run/user/1000" : "/home/u/.cache";
        // Passes when no query asked for making, since a case may be decided at an earlier folder.
        for (const auto& [path, make] : asked) {
            if (make) {
                EXPECT_EQ(path, runtime) << c.name;
            }
        }
    }
}

}  // namespace
