/*
 * Checks how plugins are set up and start-up windows are created, with the fake app in place of
 * the real shell. The table-driven tests give each case a fresh app, since configuration and
 * journal entries pile up in it. A test fills the plugin list or the configuration first, calls
 * the function under test, then compares the result with what the plugins or the fake recorded.
 */
#include "shell/startup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.hpp"

namespace {

using shell::ErrorKind;

TEST(SetUpPlugins, InOrderUntilTheFirstFailureWhichNamesThePlugin) {
    struct Case {
        std::vector<std::string> plugins;  // "name", "name!" fails, "-" has no set-up
        std::vector<std::string> ran;
        std::string error;  // empty: set up
    };
    const std::vector<Case> cases{
        {{}, {}, ""},
        {{"a", "-", "b"}, {"a", "b"}, ""},
        {{"a", "b!", "c"}, {"a", "b!"}, "plugin 'b!' failed to set up: no tray"},
        {{"a!", "b"}, {"a!"}, "plugin 'a!' failed to set up: no tray"},
    };
    for (const auto& c : cases) {
        tavik::fake::App app;
        std::vector<std::string> ran;
        std::vector<shell::Plugin> plugins;
        for (const auto& name : c.plugins) {
            if (name == "-") {
                plugins.push_back(shell::Plugin{name, nullptr});
                continue;
            }
            plugins.push_back(shell::Plugin{name, [&ran, name](shell::App&) -> shell::Result<void> {
                                                // Recorded before the failure check, so a plugin
                                                // that fails still shows in `ran`: a, b!, c leaves
                                                // {a, b!}.
                                                ran.push_back(name);
                                                if (name.ends_with('!'))
                                                    return shell::fail(ErrorKind::io, "no tray");
                                                return {};
                                            }});
        }
        const auto done = shell::set_up_plugins(plugins, app);
        EXPECT_EQ(ran, c.ran) << c.error;
        if (c.error.empty()) {
            EXPECT_TRUE(done.has_value()) << done.error().message;
        } else {
            // ASSERT leaves the test here, because error() may not be read from a result that
            // holds a value.
            ASSERT_FALSE(done.has_value());
            EXPECT_EQ(done.error().kind, ErrorKind::io);
            EXPECT_EQ(done.error().message, c.error);
        }
    }
}

struct Declared {
    std::string label;
    bool at_startup;
};

// Appends to the configuration of the app it is given and returns that same app, so the call can
// stand as an argument.
tavik::fake::App& declare(tavik::fake::App& app, const std::vector<Declared>& windows) {
    for (const auto& w : windows) {
        shell::WindowOptions options;
        options.label = w.label;
        options.create_at_startup = w.at_startup;
        app.mutable_config().windows.push_back(options);
    }
    return app;
}

TEST(CreateStartupWindows, TheMarkedOnesInOrderAndTheFirstLabel) {
    struct Case {
        std::vector<Declared> windows;
        std::vector<std::string> created;
        // The first label created, not the first declared: with main unmarked it is circle. No
        // window at all is a success holding nullopt.
        std::optional<std::string> first;
    };
    const std::vector<Case> cases{
        {{}, {}, std::nullopt},
        {{{"main", false}}, {}, std::nullopt},
        {{{"main", true}, {"circle", true}}, {"create_window(main)", "create_window(circle)"}, "main"},
        {{{"main", false}, {"circle", true}, {"about", true}},
         {"create_window(circle)", "create_window(about)"},
         "circle"},
    };
    for (const auto& c : cases) {
        tavik::fake::App app;
        const auto first = shell::create_startup_windows(declare(app, c.windows));
        ASSERT_TRUE(first.has_value()) << first.error().message;
        EXPECT_EQ(*first, c.first);
        EXPECT_EQ(app.journal(), c.created);
    }
}

TEST(CreateStartupWindows, AFailureStopsTheRestAndIsTheLineBeforeTheAbort) {
    tavik::fake::App app;
    app.failures.fail("create_window", "refused by the test", ErrorKind::platform);
    const auto first = shell::create_startup_windows(declare(app, {{"main", true}, {"circle", true}}));
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().kind, ErrorKind::platform);
    // The fake journals a call before it looks up the failure, so the refused main is listed, and
    // a missing circle proves it was not tried.
    EXPECT_EQ(app.journal(), std::vector<std::string>{"create_window(main)"});
    EXPECT_EQ(shell::startup_failure_line(first.error()), "Failed to setup app: refused by the test");
}

}  // namespace
