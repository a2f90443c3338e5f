// The circle's plugin, window, events and state protocol against the fake shell.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_shell.hpp"
#include "orvane_core/circle/circle.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane_core::circle;
using tavik::test::read_file;
namespace we = shell::window_event;

// The journal line expected for one state publication. The payload comes from to_json itself, so
// the other tests follow its format while CircleStateJson pins the exact text: state_event(false,
// true) gives emit_to(circle,circle:state,{"called":false,"open":true}).
std::string state_event(bool called, bool open) {
    return "emit_to(circle,circle:state," + to_json(CircleState{called, open}) + ")";
}

// Journal entries that change something: queries left out.
std::vector<std::string> actions(std::vector<std::string> journal) {
    // Matches by suffix, so the queries of any window drop out, main.is_visible as well as
    // circle.is_minimized. Other reads such as circle.primary_monitor stay and have to be listed
    // in the expectations.
    std::erase_if(journal, [](const std::string& entry) {
        return entry.ends_with("is_visible") || entry.ends_with("is_minimized");
    });
    return journal;
}

TEST(CircleStateJson, CalledFirstCompact) {
    EXPECT_EQ(to_json({false, true}), R"({"called":false,"open":true})");
    EXPECT_EQ(to_json({true, false}), R"({"called":true,"open":false})");
    EXPECT_EQ(to_json({false, false}), R"({"called":false,"open":false})");
    EXPECT_EQ(to_json({true, true}), R"({"called":true,"open":true})");
}

// Runs the real set_up against the fake app, but with a starter that only stores the worker's
// body. No second thread exists, so a test can fire events and read the journal at once, and
// WorkerRunsTheCircle calls the stored body by hand.
class Protocol : public ::testing::Test {
protected:
    void SetUp() override {
        app.set_config_dir(temp.path() / "config" / "dev.orvane.tavik");
        app.set_local_data_dir(temp.path() / "data" / "dev.orvane.tavik");
        // The expected circle position (1840,390) in WorkerRunsTheCircle follows from this
        // monitor, so changing its sizes or scale changes that test too.
        app.set_monitors({shell::Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
        // A fatal failure here makes gtest skip the test body, so the tests may use circle without
        // checking it again.
        ASSERT_TRUE(set_up(app, [this](std::function<void()> body) { workers.push_back(std::move(body)); }));
        // The state is available only after set_up, which registers it.
        circle = app.states().get<Circle>();
        main = app.add_window("main");
        // Drops whatever the set-up recorded, so each test compares only the entries it causes
        // itself.
        app.clear_journal();
    }

    // Declared before app and so destroyed after it: the folder outlives the app whose config and
    // data paths lie inside it.
    tavik::test::TempDir temp;
    tavik::fake::App app;
    std::vector<std::function<void()>> workers;
    std::shared_ptr<Circle> circle;
    std::shared_ptr<tavik::fake::Window> main;
};

TEST(Plugin, IsNamedOrvaneCircle) {
    auto p = plugin();
    EXPECT_EQ(p.name, "orvane-circle");
    EXPECT_TRUE(static_cast<bool>(p.setup));
}

TEST_F(Protocol, SetUpRegistersStateListenersAndOneWorker) {
    ASSERT_TRUE(circle);
    EXPECT_FALSE(circle->called.load());
    // position and saved are read under the mutex, whereas called is loaded on its own without it.
    std::lock_guard lock(circle->mutex);
    EXPECT_EQ(circle->position, std::nullopt);
    EXPECT_EQ(circle->saved, std::nullopt);
    EXPECT_EQ(app.listened(), (std::vector<std::string>{"circle:click", "circle:ready"}));
    EXPECT_EQ(workers.size(), 1u);
}

TEST(Plugin, SetUpStartsTheWorkerOnItsOwnThread) {
    // The worker is detached and may outlive the test, so its app is never
    // destroyed (kept reachable, one per run of the test).
    static auto* kept = new std::vector<tavik::fake::App*>;
    auto* app = kept->emplace_back(new tavik::fake::App);
    // Has to be set before setup starts the thread. The worker then ends as soon as the window
    // cannot be built, the path that RunCircle.FailuresPrintOneLineAndEndTheWorker follows step by
    // step.
    app->failures.fail("create_window", "headless");
    ASSERT_TRUE(plugin().setup(*app));
    EXPECT_TRUE(app->states().get<Circle>());
    EXPECT_EQ(app->listened(), (std::vector<std::string>{"circle:click", "circle:ready"}));
    // The worker's first act is to build the circle window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A detached thread cannot be joined, so the test polls every 5 ms for up to 10 seconds. The
    // failed attempt is still listed in created(), which is why one entry is expected below
    // although create_window was told to fail.
    while (app->created().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(app->created().size(), 1u);
    EXPECT_EQ(app->created().front().label, "circle");
}

TEST(Plugin, StartDetachedRunsTheBodyElsewhere) {
    std::promise<std::thread::id> ran;
    auto future = ran.get_future();
    start_detached([&ran] { ran.set_value(std::this_thread::get_id()); });
    // Asserts rather than expects, because future.get() below would wait without limit if the body
    // never ran.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(SetUp, FirstRegisteredCircleWins) {
    tavik::fake::App app;
    auto first = std::make_shared<Circle>();
    // Sets a value that a fresh Circle does not have, then checks by pointer that set_up succeeds
    // and keeps the object already managed instead of putting its own in place.
    first->called.store(true);
    app.states().manage(first);
    // This starter drops the body, so no worker runs.
    ASSERT_TRUE(set_up(app, [](const std::function<void()>&) {}));
    EXPECT_EQ(app.states().get<Circle>(), first);
}

TEST_F(Protocol, WorkerRunsTheCircle) {
    // Without a key reader the worker ends after opening the window, so its
    // whole path can run here.
    app.failures.fail("open_key_reader", "no keys");
    testing::internal::CaptureStderr();
    // Runs the stored body on the test's own thread, so the captured output and the journal are
    // complete when it returns.
    workers.front()();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "circle: no key reader: no keys\n");
    // The order matters here: the window is created, placed, made to let the mouse through, and
    // only then is the key reader opened.
    EXPECT_EQ(actions(app.journal()),
              (std::vector<std::string>{"create_window(circle)", "circle.primary_monitor",
                                        "circle.set_position(1840,390)",
                                        "circle.set_ignore_cursor_events(true)", "open_key_reader"}));
    // No circle.json existed before, so opening the window chose a default placement and wrote it
    // straight away, without any move by the user.
    EXPECT_EQ(read_file(temp.path() / "config" / "dev.orvane.tavik" / "circle.json"),
              R"({"x":1840,"y":390})");
}

TEST_F(Protocol, ReadyPublishesAndPayloadsAreIgnored) {
    // The second payload claims the opposite of the real state, called true and open false. The
    // answer still has to be called false and open true, taken from the circle and the main
    // window.
    for (const char* payload : {"null", R"({"called":true,"open":false})", "[1,2]", "\"x\""}) {
        app.clear_journal();
        app.fire("circle:ready", payload);
        EXPECT_EQ(actions(app.journal()), std::vector<std::string>{state_event(false, true)}) << payload;
    }
}

TEST_F(Protocol, ClickHidesAnOpenMainThenBringsItBack) {
    app.fire("circle:click", R"({"ignored":true})");
    // The state goes out after the hide, so it already reports main as closed. Published first, it
    // would still say open.
    EXPECT_EQ(actions(app.journal()), (std::vector<std::string>{"main.hide", state_event(false, false)}));
    EXPECT_FALSE(main->visible());

    app.clear_journal();
    app.fire("circle:click");
    EXPECT_EQ(actions(app.journal()), (std::vector<std::string>{"main.unminimize", "main.show",
                                                                "main.set_focus", state_event(false, true)}));
    EXPECT_TRUE(main->visible());
    EXPECT_TRUE(main->focused());
}

TEST_F(Protocol, ClickOnMinimizedMainRestoresIt) {
    // A minimized window still counts as visible in the fake, so a click that looked at visibility
    // alone would hide main here instead of restoring it.
    main->set_minimized(true);
    app.fire("circle:click");
    EXPECT_EQ(actions(app.journal()), (std::vector<std::string>{"main.unminimize", "main.show",
                                                                "main.set_focus", state_event(false, true)}));
    EXPECT_FALSE(main->minimized());
}

TEST_F(Protocol, WithoutMainAClickOnlyPublishes) {
    app.remove_window("main");
    app.fire("circle:click");
    // Compares the whole journal, without actions(), so it also proves that no visibility query is
    // made when main is gone.
    EXPECT_EQ(app.journal(), std::vector<std::string>{state_event(false, false)});
}

TEST_F(Protocol, FailingWindowRequestsDoNotStopTheNext) {
    main->set_visible(false);
    main->failures.fail("unminimize");
    main->failures.fail("show");
    app.failures.fail("emit_to");
    on_click(app);
    // The fake journals a request even when it fails, so all three window calls and the emit show
    // up. The published open is false because the failed show left main hidden, which means the
    // state is queried afresh and not assumed from the request.
    EXPECT_EQ(actions(app.journal()),
              (std::vector<std::string>{"main.unminimize", "main.show", "main.set_focus",
                                        state_event(false, false)}));
    EXPECT_TRUE(main->focused());
}

TEST_F(Protocol, OpenMeansVisibleAndNotMinimized) {
    struct Case {
        const char* name;
        bool visible;
        bool minimized;
        const char* failing;  // query made to fail, or null
        bool open;
    };
    // The two failing queries fall to different sides. An unknown visibility counts as not
    // visible, so main is closed; an unknown minimized flag counts as not minimized, so the last
    // case is open although the window really is minimized.
    const Case cases[] = {
        {"shown", true, false, nullptr, true},
        {"hidden", false, false, nullptr, false},
        {"minimized", true, true, nullptr, false},
        {"visibility query fails", true, false, "is_visible", false},
        {"minimized query fails", true, true, "is_minimized", true},
    };
    for (const auto& c : cases) {
        main->set_visible(c.visible);
        main->set_minimized(c.minimized);
        // All cases share one window and an injected failure lasts until healed, so both queries
        // are healed before the next case sets its own.
        main->failures.heal("is_visible");
        main->failures.heal("is_minimized");
        if (c.failing) main->failures.fail(c.failing);
        EXPECT_EQ(main_is_open(app), c.open) << c.name;
        // main_is_open above may have left entries of its own; only the publication is compared
        // below.
        app.clear_journal();
        publish_state(app);
        EXPECT_EQ(actions(app.journal()), std::vector<std::string>{state_event(false, c.open)}) << c.name;
    }
    app.remove_window("main");
    EXPECT_FALSE(main_is_open(app));
}

TEST_F(Protocol, PublishCarriesCalled) {
    circle->called.store(true);
    publish_state(app);
    ASSERT_EQ(app.emitted().size(), 1u);
    EXPECT_EQ(app.emitted().front(),
              (tavik::fake::Emitted{"circle", "circle:state", R"({"called":true,"open":true})"}));
}

// Here main exists but no Circle is managed. publish_state has no called value to report and stays
// silent, and show_main must cope with the same gap.
TEST(PublishState, NothingBeforeTheCircleIsRegistered) {
    tavik::fake::App app;
    app.add_window("main");
    publish_state(app);
    show_main(app);
    EXPECT_TRUE(app.emitted().empty());
}

TEST_F(Protocol, ShowMainIsTheSecondLaunchSequence) {
    main->set_visible(false);
    show_main(app);
    EXPECT_EQ(actions(app.journal()), (std::vector<std::string>{"main.unminimize", "main.show",
                                                                "main.set_focus", state_event(false, true)}));
    app.clear_journal();
    // restore_main makes the same three window calls as show_main but leaves out the publication,
    // so a caller that needs the circle updated has to publish itself.
    restore_main(app);
    EXPECT_EQ(actions(app.journal()),
              (std::vector<std::string>{"main.unminimize", "main.show", "main.set_focus"}));
}

TEST_F(Protocol, WindowEvents) {
    auto circle_window = app.add_window("circle");
    auto other = app.add_window("other");
    struct Case {
        const char* name;
        shell::Window* window;
        shell::WindowEvent event;
        std::vector<std::string> journal;
    };
    // Only main's resize and its focus changes, gained or lost, publish the state. The same events
    // on the circle or another window do nothing, and a close request ends the app only when it
    // comes from main.
    const std::vector<Case> cases{
        {"main resized", main.get(), we::Resized{{1100, 700}}, {state_event(false, true)}},
        {"main focus gained", main.get(), we::Focus{true}, {state_event(false, true)}},
        {"main focus lost", main.get(), we::Focus{false}, {state_event(false, true)}},
        {"main moved", main.get(), we::Moved{{5, 5}}, {}},
        {"main destroyed", main.get(), we::Destroyed{}, {}},
        {"circle resized", circle_window.get(), we::Resized{{64, 64}}, {}},
        {"circle focus", circle_window.get(), we::Focus{true}, {}},
        {"circle close requested", circle_window.get(), we::CloseRequested{}, {}},
        {"other close requested", other.get(), we::CloseRequested{}, {}},
        {"other moved", other.get(), we::Moved{{9, 9}}, {}},
    };
    for (const auto& c : cases) {
        app.clear_journal();
        on_window_event(*c.window, c.event);
        EXPECT_EQ(actions(app.journal()), c.journal) << c.name;
    }
    // Checked after all cases: the close requests of circle and other did not exit the app, and
    // the moves of main and other were not taken for a move of the circle.
    EXPECT_EQ(app.exit_status(), std::nullopt);
    std::lock_guard lock(circle->mutex);
    EXPECT_EQ(circle->position, std::nullopt);
}

TEST_F(Protocol, CircleMovesAreRecordedNotWritten) {
    auto circle_window = app.add_window("circle");
    // Negative coordinates are valid, as on a monitor left of the primary one, and must be kept as
    // they are.
    on_window_event(*circle_window, we::Moved{{-1200, 300}});
    std::lock_guard lock(circle->mutex);
    EXPECT_EQ(circle->position, (shell::Point{-1200, 300}));
    // Not even the folder is created, so a drag that sends many moves costs no disk writes. The
    // position reaches the file only with a later save.
    EXPECT_FALSE(fs::exists(temp.path() / "config"));
}

TEST_F(Protocol, CloseRequestedSavesThenExitsZero) {
    record_move(app, {-1200, 300});
    const auto file = temp.path() / "config" / "dev.orvane.tavik" / "circle.json";
    std::optional<std::string> at_exit;
    // The file is read inside the exit hook, so the test proves the order. If the exit came before
    // the save, at_exit would be empty even if the file were written afterwards.
    app.on_exit([&](int) { at_exit = read_file(file); });
    on_window_event(*main, we::CloseRequested{});
    EXPECT_EQ(app.exit_status(), 0);
    EXPECT_EQ(at_exit, R"({"x":-1200,"y":300})");
    EXPECT_TRUE(main->visible());  // the close itself is the shell's, never cancelled or redone here
}

TEST_F(Protocol, CircleWindowOptions) {
    auto o = circle_window_options(app);
    EXPECT_EQ(o.label, "circle");
    EXPECT_EQ(o.page, "circle.html");
    EXPECT_EQ(o.title, "Tavik");
    EXPECT_EQ(o.size, (shell::Size{64, 64}));
    // The window is created without a position; open_circle moves it afterwards, once it can ask
    // the window for its monitor.
    EXPECT_EQ(o.position, std::nullopt);
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.transparent);
    EXPECT_EQ(o.background.a, 0);
    EXPECT_FALSE(o.shadow);
    EXPECT_TRUE(o.always_on_top);
    EXPECT_TRUE(o.skip_taskbar);
    EXPECT_TRUE(o.overlay);
    EXPECT_TRUE(o.round);
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.minimizable);
    EXPECT_FALSE(o.maximizable);
    EXPECT_TRUE(o.closable);
    EXPECT_FALSE(o.focusable);
    EXPECT_FALSE(o.focused);
    EXPECT_TRUE(o.visible);
    EXPECT_FALSE(o.center);
    EXPECT_EQ(o.init_script, std::string(CIRCLE_INIT_SCRIPT));
    // The script marks the root element so that the page can tell it is the circle window. If it
    // runs before that element exists, an observer waits for it and disconnects after the first
    // successful mark.
    EXPECT_EQ(
        CIRCLE_INIT_SCRIPT,
        "(function () { var mark = function () { if (document.documentElement) "
        "document.documentElement.dataset.ovWindow = 'circle'; return !!document.documentElement; }; if "
        "(!mark()) new MutationObserver(function (_, o) { if (mark()) o.disconnect(); }).observe(document, "
        "{ childList: true }); })();");

    // The title is read from the config on each call, so a changed product name shows in the next
    // options.
    app.mutable_config().identity.product_name = "Other";
    EXPECT_EQ(circle_window_options(app).title, "Other");
}

TEST(RunCircle, FailuresPrintOneLineAndEndTheWorker) {
    struct Case {
        const char* name;
        std::function<void(tavik::fake::App&)> inject;
        std::string line;
        std::vector<std::string> journal;  // actions taken
        bool saved;                        // circle.json written
    };
    // The cases fail one step later each time, so each journal is longer than the last. Only the
    // third has saved: the placement is stored after set_position succeeds and before the mouse is
    // let through, so a refused move leaves no file.
    const std::vector<Case> cases{
        {"window cannot be built",
         [](tavik::fake::App& a) { a.failures.fail("create_window", "no display"); },
         "circle: no window: no display\n",
         {"create_window(circle)"},
         false},
        {"window cannot be moved",
         [](tavik::fake::App& a) { a.failures_of_new("circle").fail("set_position", "refused move"); },
         "circle: no window: refused move\n",
         {"create_window(circle)", "circle.primary_monitor", "circle.set_position(1840,390)"},
         false},
        {"window cannot let the mouse through",
         [](tavik::fake::App& a) {
             // The circle window does not exist yet, so the failure is registered for the window
             // that run_circle will create under this label.
             a.failures_of_new("circle").fail("set_ignore_cursor_events", "no shape");
         },
         "circle: no window: no shape\n",
         {"create_window(circle)", "circle.primary_monitor", "circle.set_position(1840,390)",
          "circle.set_ignore_cursor_events(true)"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavik::test::TempDir dir;
        tavik::fake::App a;
        a.set_config_dir(dir.path() / "dev.orvane.tavik");
        a.set_monitors({shell::Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
        // run_circle is called here without set_up, so the test has to manage the state itself.
        auto state = std::make_shared<Circle>();
        a.states().manage(state);
        c.inject(a);
        testing::internal::CaptureStderr();
        run_circle(a);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(actions(a.journal()), c.journal);  // no key reader opened: the worker ended
        EXPECT_EQ(fs::exists(dir.path() / "dev.orvane.tavik" / "circle.json"), c.saved);
        std::lock_guard lock(state->mutex);
        // The position in memory has to agree with the file: both are set or neither is.
        EXPECT_EQ(state->position.has_value(), c.saved);
    }
}

TEST(RunCircle, NoPrimaryMonitorLeavesTheWindowWhereItIs) {
    tavik::test::TempDir dir;
    tavik::fake::App a;
    a.set_config_dir(dir.path() / "dev.orvane.tavik");
    // With no monitor there is nothing to compute a default from, so set_position is skipped and
    // nothing is saved, yet opening still succeeds and the mouse is still let through.
    a.set_monitors({});
    a.states().manage(std::make_shared<Circle>());
    ASSERT_TRUE(open_circle(a).has_value());
    EXPECT_EQ(actions(a.journal()),
              (std::vector<std::string>{"create_window(circle)", "circle.primary_monitor",
                                        "circle.set_ignore_cursor_events(true)"}));
    EXPECT_FALSE(fs::exists(dir.path() / "dev.orvane.tavik"));
}

}  // namespace
