// The summon rule by tables, and the watcher's tick against the fake shell.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_shell.hpp"
#include "orvane_core/circle/circle.hpp"
#include "temp_dir.hpp"

namespace {

using namespace orvane_core::circle;
using shell::HeldKeys;

// A summons starts with one reading and ends with four misses in a row. In "C....", the three
// misses after the chord still give 1 and the fourth gives 0, hence 11110.
TEST(SummonStep, Sequences) {
    // 'C' a reading with the chord, '.' one without; `now` after each reading.
    struct Case {
        const char* name;
        std::string readings;
        std::string expected;
    };
    const Case cases[] = {
        {"summons on the first reading with the chord", "C", "1"},
        {"ends on the fourth miss", "C....", "11110"},
        {"held for a while, then released", "CCC.....", "11111100"},
        {"a chord within three misses cancels the countdown", "C...C....", "111111110"},
        {"a chord right after the third miss", "C...C", "11111"},
        {"a chord after the end summons anew", "C....C", "111101"},
        {"nothing held, nothing happens", ".....", "00000"},
    };
    for (const auto& c : cases) {
        // The rule keeps no state of its own, so the loop carries it: each step's now and misses
        // go into the next call. Dropping either one would break the countdown.
        bool previous = false;
        std::uint8_t misses = 0;
        std::string got;
        for (char reading : c.readings) {
            auto step = summon_step(previous, misses, reading == 'C');
            previous = step.now;
            misses = step.misses;
            got += step.now ? '1' : '0';
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// These states are set directly, including counts that a short sequence does not reach. With
// previous true, 2 misses become 3 and the summons holds, while 3 become 4 and it ends. A reading
// with the chord resets the count to 0, even from 255.
TEST(SummonStep, SingleSteps) {
    struct Case {
        bool previous = false;
        std::uint8_t misses = 0;
        bool held = false;
        SummonStep expected;
    };
    const Case cases[] = {
        {false, 0, true, {true, 0}},       {true, 3, true, {true, 0}},
        {true, 255, true, {true, 0}},      {true, 0, false, {true, 1}},
        {true, 2, false, {true, 3}},       {true, 3, false, {false, 4}},
        {false, 0, false, {false, 1}},     {false, 254, false, {false, 255}},
        {false, 255, false, {false, 255}},  // saturates instead of wrapping back into a summons
        {true, 255, false, {false, 255}},
    };
    for (const auto& c : cases) {
        // The count is an eight-bit integer, which a stream would print as a character, so it is
        // widened to int for the message.
        EXPECT_EQ(summon_step(c.previous, c.misses, c.held), c.expected)
            << c.previous << " " << int{c.misses} << " " << c.held;
    }
}

TEST(SummonStep, ChordNeedsAltAndSuper) {
    EXPECT_FALSE(chord_held(HeldKeys{false, false}));
    EXPECT_FALSE(chord_held(HeldKeys{true, false}));
    EXPECT_FALSE(chord_held(HeldKeys{false, true}));
    EXPECT_TRUE(chord_held(HeldKeys{true, true}));
}

// Drives summon_tick directly with scripted readings, with no waiting and no clock. The journal of
// the fake shell shows what each run sent, while circle and window show the state left behind.
class Watch : public ::testing::Test {
protected:
    void SetUp() override {
        app.set_config_dir(temp.path() / "dev.orvane.tavik");
        app.set_monitors({shell::Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
        circle = std::make_shared<Circle>();
        app.states().manage(circle);
        window = app.add_window("circle");
        app.add_window("main");
    }

    // One tick per reading; gives the journal entries they caused.
    std::vector<std::string> run(std::vector<shell::Result<HeldKeys>> readings) {
        // The count is taken before the readings are moved into the app, since the vector's size
        // cannot be relied on afterwards.
        const auto ticks = readings.size();
        app.script_keys(std::move(readings));
        // The reader is opened on the first run only and stays in watch together with the summon
        // state. A second run therefore continues where the first ended, for example in the middle
        // of a countdown.
        if (!watch.reader) watch.reader = std::move(*app.open_key_reader());
        // Clearing comes after the reader is opened and before the first tick, so the returned
        // journal holds just what these ticks caused.
        app.clear_journal();
        for (std::size_t i = 0; i < ticks; ++i) summon_tick(app, watch);
        return app.journal();
    }

    // The exact journal text of one state message. It fixes open to true, which fits the main
    // window that SetUp adds.
    static std::string state(bool called) {
        return std::string("emit_to(circle,circle:state,{\"called\":") + (called ? "true" : "false") +
               ",\"open\":true})";
    }
    static std::vector<std::string> without_queries(std::vector<std::string> journal) {
        // Visibility queries change nothing, and dropping them lets the tests compare only the
        // requests that have an effect, in order.
        std::erase_if(journal, [](const std::string& entry) {
            return entry.ends_with("is_visible") || entry.ends_with("is_minimized");
        });
        return journal;
    }

    // Declared before the app so that it is destroyed after it, which keeps the directory in place
    // as long as the app exists.
    tavik::test::TempDir temp;
    tavik::fake::App app;
    std::shared_ptr<Circle> circle;
    std::shared_ptr<tavik::fake::Window> window;
    SummonWatch watch;
};

const HeldKeys CHORD{true, true};
const HeldKeys NONE{false, false};
const HeldKeys ALT{true, false};
const HeldKeys SUPER{false, true};

// Only the first of the three readings changes the state, so the mouse request and the message
// appear once. The mouse is taken before the state is published.
TEST_F(Watch, SummonTakesTheMouseAndPublishesOnce) {
    auto journal = without_queries(run({CHORD, CHORD, CHORD}));
    EXPECT_EQ(journal, (std::vector<std::string>{"circle.set_ignore_cursor_events(false)", state(true)}));
    EXPECT_TRUE(circle->called.load());
    EXPECT_EQ(window->ignores_cursor(), false);
}

TEST_F(Watch, ReleaseEndsOnTheFourthMissAndSaves) {
    run({CHORD});
    // The move changes only the position in memory. The file must stay absent through the three
    // misses that follow and appear with the fourth, when the summons ends.
    record_move(app, {1700, 500});  // dragged during the summons
    auto journal = without_queries(run({NONE, NONE, NONE}));
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(circle->called.load());
    EXPECT_FALSE(tavik::test::read_file(temp.path() / "dev.orvane.tavik" / "circle.json"));

    journal = without_queries(run({NONE}));
    // The window lets the mouse through again before the end is published, the same order as at
    // the start.
    EXPECT_EQ(journal, (std::vector<std::string>{"circle.set_ignore_cursor_events(true)", state(false)}));
    EXPECT_FALSE(circle->called.load());
    EXPECT_EQ(window->ignores_cursor(), true);
    EXPECT_EQ(tavik::test::read_file(temp.path() / "dev.orvane.tavik" / "circle.json"),
              R"({"x":1700,"y":500})");
}

// There are six misses in all but no more than three in a row, because the chord in between sets
// the count back to 0. The summons goes on and nothing is sent.
TEST_F(Watch, ChordWithinThreeMissesSendsNothing) {
    run({CHORD});
    auto journal = without_queries(run({NONE, NONE, NONE, CHORD, NONE, NONE, NONE}));
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(circle->called.load());
}

// The journal is compared with the queries left in, so half a chord must not even ask about the
// main window. The empty cursor value means the setting was never touched, unlike an explicit true
// or false.
TEST_F(Watch, AltAloneOrSuperAloneDoNothing) {
    auto journal = run({ALT, SUPER, ALT, NONE, SUPER});
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(circle->called.load());
    EXPECT_EQ(window->ignores_cursor(), std::nullopt);
}

// Two failed readings and two without the chord add up to four misses. A key source that breaks
// during a summons thus ends it, and the circle does not keep the mouse.
TEST_F(Watch, FailedReadingCountsAsAMiss) {
    run({CHORD});
    auto journal = without_queries(run({shell::fail(shell::ErrorKind::platform, "x"), NONE,
                                        shell::fail(shell::ErrorKind::platform, "x"), NONE}));
    EXPECT_EQ(journal, (std::vector<std::string>{"circle.set_ignore_cursor_events(true)", state(false)}));
}

// Taking the mouse needs the circle window, but the message does not depend on it and is still
// sent.
TEST_F(Watch, WithoutCircleWindowStillPublishes) {
    app.remove_window("circle");
    auto journal = without_queries(run({CHORD}));
    EXPECT_EQ(journal, std::vector<std::string>{state(true)});
}

// The called flag follows the readings and not the outcome of the requests, so a failing shell can
// neither block a summons nor keep one from ending.
TEST_F(Watch, FailingShellRequestsAreIgnored) {
    window->failures.fail("set_ignore_cursor_events");
    app.failures.fail("emit_to");
    run({CHORD});
    EXPECT_TRUE(circle->called.load());
    run({NONE, NONE, NONE, NONE});
    EXPECT_FALSE(circle->called.load());
}

// The watcher on a key source that delivers events: when it reads, what it
// sends and when, on the source's own clock. One per case.
struct KeyWatch {
    struct Outcome {
        std::string states;  // "<ms>:<called>" for every state sent
        // The times on the source's clock at which the keys were read, which show whether the
        // watcher polls or waits.
        std::vector<std::chrono::milliseconds> readings;
        std::vector<std::string> window_calls;
    };

    KeyWatch() {
        app.set_config_dir(temp.path() / "dev.orvane.tavik");
        app.set_monitors({shell::Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
        app.states().manage(std::make_shared<Circle>());
        window = app.add_window("circle");
        app.add_window("main");
    }

    Outcome run(std::vector<tavik::fake::KeySource::Move> moves, bool reports_keys = true,
                std::chrono::milliseconds until = std::chrono::milliseconds(2000)) {
        auto keys = std::make_unique<tavik::fake::KeySource>(std::move(moves), reports_keys);
        // The watcher takes ownership of the source, so this plain pointer is kept to read its
        // clock and readings. It is valid only while watch lives, which is until run returns.
        auto* source = keys.get();
        SummonWatch watch;
        watch.reader = std::move(keys);
        std::string states;
        // The handler stamps each message with the source's clock. It captures locals of this call
        // by reference, so it must not be called after run returns.
        app.listen_any(std::string(EVENT_STATE), [&](const shell::Event& event) {
            if (!states.empty()) states += ' ';
            states += std::to_string(source->now().count()) + ":" +
                      (event.payload.find("\"called\":true") != std::string::npos ? "1" : "0");
        });
        summon_tick(app, watch);
        // The loop normally ends when the clock reaches until, and the bound stops a watcher whose
        // waiting no longer moves the clock. The time is checked before the tick, so nothing is
        // read at or after until.
        for (int guard = 0; guard < 100000; ++guard) {
            summon_wait(watch, source->sleeper());
            if (source->now() >= until) break;
            summon_tick(app, watch);
        }
        std::vector<std::string> calls;
        for (const auto& entry : app.journal())
            if (entry.starts_with("circle.")) calls.push_back(entry);
        return {states, source->readings(), calls};
    }

    tavik::test::TempDir temp;
    tavik::fake::App app;
    std::shared_ptr<tavik::fake::Window> window;
};

using std::chrono::milliseconds;
using Moves = std::vector<tavik::fake::KeySource::Move>;

// In the first case the summons at 130 puts readings at 170, 210 and so on. The chord breaks at
// 500, so the misses fall at 530, 570, 610 and 650, and the last one ends it.
TEST(Watcher, TheSummonRuleOnKeyEvents) {
    struct Case {
        const char* name;
        // Each move gives all keys held from that time on, not just the one that changed. With a
        // release at 300, the readings at 300, 340 and 380 miss; a chord at 390 is seen at 420 in
        // time, but one at 430 comes after the end and summons anew.
        Moves moves;
        const char* states;
    };
    // The readings after a summons fall every 40 ms from the one that summoned.
    const Case cases[] = {
        {"summons on the key that completes the chord; ends on the fourth reading after the release",
         {{milliseconds(100), ALT},
          {milliseconds(130), CHORD},
          {milliseconds(500), ALT},
          {milliseconds(520), NONE}},
         "130:1 650:0"},
        {"the chord within three readings cancels the countdown",
         {{milliseconds(100), CHORD},
          {milliseconds(300), NONE},
          {milliseconds(390), CHORD},
          {milliseconds(800), NONE}},
         "100:1 940:0"},
        {"the chord on the fourth reading comes too late",
         {{milliseconds(100), CHORD},
          {milliseconds(300), NONE},
          {milliseconds(430), CHORD},
          {milliseconds(600), NONE}},
         "100:1 420:0 430:1 750:0"},
        {"Alt alone and Super alone do nothing",
         {{milliseconds(100), ALT},
          {milliseconds(200), NONE},
          {milliseconds(300), SUPER},
          {milliseconds(400), NONE}},
         ""},
        {"Super first, then Alt, summons too",
         {{milliseconds(100), SUPER},
          {milliseconds(150), CHORD},
          {milliseconds(160), SUPER},
          {milliseconds(170), NONE}},
         "150:1 310:0"},
        {"other keys while the chord is held change nothing",
         {{milliseconds(100), CHORD},
          {milliseconds(110), CHORD},
          {milliseconds(120), CHORD},
          {milliseconds(300), NONE}},
         "100:1 420:0"},
        {"summoned again after the end",
         {{milliseconds(100), CHORD},
          {milliseconds(200), NONE},
          {milliseconds(600), CHORD},
          {milliseconds(700), NONE}},
         "100:1 340:0 600:1 840:0"},
    };
    for (const auto& c : cases) {
        KeyWatch watch;
        EXPECT_EQ(watch.run(c.moves).states, c.states) << c.name;
    }
}

TEST(Watcher, TypingReadsOncePerKeySendsNothingAndNeverTakesTheMouse) {
    KeyWatch watch;
    Moves typing;
    for (int key = 0; key < 30; ++key) typing.push_back({milliseconds(1000 + 100 * key), NONE});
    typing.push_back({milliseconds(4100), ALT});  // Alt+Tab, say
    typing.push_back({milliseconds(4150), ALT});
    typing.push_back({milliseconds(4300), NONE});
    // The run goes on to 10000 although the last key moves at 4300, so a watcher that polled while
    // idle would show up as extra readings.
    auto outcome = watch.run(typing, true, milliseconds(10000));
    EXPECT_EQ(outcome.states, "");
    EXPECT_EQ(outcome.window_calls, std::vector<std::string>{});
    EXPECT_EQ(watch.window->ignores_cursor(), std::nullopt);
    // One reading at the start and one per key, none while nothing moves.
    ASSERT_EQ(outcome.readings.size(), 1 + typing.size());
    EXPECT_EQ(outcome.readings.front(), milliseconds(0));
    for (std::size_t i = 0; i < typing.size(); ++i) EXPECT_EQ(outcome.readings[i + 1], typing[i].at);
}

TEST(Watcher, ReadsEveryIntervalOnlyWhileSummoned) {
    KeyWatch watch;
    auto outcome = watch.run({{milliseconds(100), CHORD}, {milliseconds(300), NONE}});
    EXPECT_EQ(outcome.states, "100:1 420:0");
    // The reading that summons, then 40 ms apart to the end, one more for the
    // key that moved meanwhile, and then none.
    std::vector<milliseconds> expected{milliseconds(0)};
    // The release at 300 falls on a reading and already counts as a miss, so the fourth miss is at
    // 420.
    for (int t = 100; t <= 420; t += 40) expected.push_back(milliseconds(t));
    expected.push_back(milliseconds(420));
    EXPECT_EQ(outcome.readings, expected);
    EXPECT_EQ(outcome.window_calls, (std::vector<std::string>{"circle.set_ignore_cursor_events(false)",
                                                              "circle.set_ignore_cursor_events(true)"}));
}

// Without events a change is noticed at the next multiple of 40: the chord at 110 is seen at 120.
// The release at 400 is seen at once, and the misses at 400, 440, 480 and 520 end the summons.
TEST(Watcher, WithoutKeyEventsItPollsEveryInterval) {
    KeyWatch watch;
    auto outcome =
        watch.run({{milliseconds(110), CHORD}, {milliseconds(400), NONE}}, false, milliseconds(800));
    EXPECT_EQ(outcome.states, "120:1 520:0");
    // With no readings the loop below would check nothing and pass, so an empty list must fail
    // first.
    ASSERT_FALSE(outcome.readings.empty());
    for (std::size_t i = 0; i < outcome.readings.size(); ++i)
        EXPECT_EQ(outcome.readings[i], milliseconds(40 * i));
}

TEST(WatchSummon, NoKeyReaderEndsWithALine) {
    tavik::fake::App app;
    app.failures.fail("open_key_reader", "no display");
    testing::internal::CaptureStderr();
    // Without a reader the call has to return instead of starting its loop; otherwise this test
    // would not end. The line on stderr carries the text of the error.
    watch_summon(app);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "circle: no key reader: no display\n");
}

}  // namespace
