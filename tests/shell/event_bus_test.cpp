/*
 * Checks how events and window requests travel between pages, native listeners and the host
 * window. The first three tests drive the bus alone: delivery by name, changes made from inside a
 * handler, and ids. The fixture tests send request text through page_calls, which gives the
 * channel a caller made of the grant table, a label and a local flag. A granted emit must show up
 * twice, in the log of the bus listener and in that of the fake host, while window operations
 * reach the host only. Both logs outlive a single call, so a test that makes several calls has to
 * clear them in between.
 */
#include "shell/event_bus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::ErrorKind;
using shell::Event;
using shell::Operation;

// Builds a request as the channel reads it: the operation's name, a newline, then the arguments as
// JSON. call("close", "") gives "close\n", with nothing after the newline, and the channel must
// take that too.
std::string call(std::string_view op, std::string_view args) {
    return std::string(op) + "\n" + std::string(args);
}

// The quotes make an empty source visible: an event without one reads "ping 2 from ''".
std::string seen(const Event& e) { return e.name + " " + e.payload + " from '" + e.source + "'"; }

TEST(EventBus, DeliversByNameToListenersStillRegistered) {
    shell::EventBus bus;
    std::vector<std::string> heard;
    // Only this id is kept, because only this listener is removed later. The others stay
    // registered until the bus goes.
    const auto a = bus.listen("ping", [&](const Event& e) { heard.push_back("a: " + seen(e)); });
    bus.listen("ping", [&](const Event& e) { heard.push_back("b: " + seen(e)); });
    bus.listen("pong", [&](const Event& e) { heard.push_back("c: " + seen(e)); });
    // Both "ping" listeners must hear it in the order they registered, since the expected vector
    // has a before b.
    bus.deliver(Event{"ping", "1", "circle"});
    bus.unlisten(a);
    bus.unlisten(a);  // twice is harmless
    bus.deliver(Event{"ping", "2", ""});
    // Nobody listens for this name, so the event must vanish without a trace or an error.
    bus.deliver(Event{"other", "3", ""});
    EXPECT_EQ(heard, (std::vector<std::string>{"a: ping 1 from 'circle'", "b: ping 1 from 'circle'",
                                               "b: ping 2 from ''"}));
}

TEST(EventBus, AHandlerMayListenUnlistenAndEmitDuringDelivery) {
    shell::EventBus bus;
    std::vector<std::string> heard;
    // Declared ahead of the lambda, which captures it by reference. The id exists only once listen
    // returns, and the handler reads it later, during delivery, when it has been assigned.
    shell::ListenerId self = 0;
    self = bus.listen("once", [&](const Event& e) {
        heard.push_back(seen(e));
        // Removes the handler that is still running. The lines after it go on using the lambda's
        // captures, so the bus must keep the callable alive until it returns.
        bus.unlisten(self);
        bus.listen("later", [&](const Event& l) { heard.push_back(seen(l)); });
        // A delivery inside a delivery: it must reach the listener added just above, before the
        // outer deliver returns.
        bus.deliver(Event{"later", "\"inner\"", ""});
    });
    bus.deliver(Event{"once", "1", ""});
    // Must reach nobody, as the handler took itself off. Were it still there, "later" would gain a
    // second listener and the log would grow.
    bus.deliver(Event{"once", "2", ""});
    EXPECT_EQ(heard, (std::vector<std::string>{"once 1 from ''", "later \"inner\" from ''"}));
}

TEST(EventBus, HostAndPageListenersNeverShareAnId) {
    shell::EventBus bus;
    const auto host = bus.listen("x", [](const Event&) {});
    // Ids for page listeners are drawn from the bus without registering a handler. Drawing one
    // between two listen calls shows that both kinds share a sequence without repeats.
    const auto page = bus.next_id();
    const auto host_again = bus.listen("x", [](const Event&) {});
    EXPECT_NE(host, page);
    EXPECT_NE(page, host_again);
    EXPECT_NE(host, host_again);
}

// Records what the channel asked of its window.
struct FakeHost final : shell::PageHost {
    // One log for all methods, so a case can compare exactly what was asked and in which order.
    std::vector<std::string> done;
    shell::Result<void> minimize() override { return record("minimize"); }
    shell::Result<void> toggle_maximize() override { return record("toggle_maximize"); }
    shell::Result<void> start_dragging() override { return record("start_dragging"); }
    void close_soon() override { done.emplace_back("close"); }
    void deliver_to_pages(std::string_view name, std::string_view payload) override {
        done.push_back("pages " + std::string(name) + " " + std::string(payload));
    }

private:
    // Reports success every time, so an error seen in a test comes from the channel and not from
    // the window.
    shell::Result<void> record(std::string what) {
        done.push_back(std::move(what));
        return {};
    }
};

struct Channel : ::testing::Test {
    // The two labels have no operation in common, so what one may do serves as the refused case of
    // the other.
    shell::GrantTable grants{
        {"circle-window", {"circle"}, {Operation::emit, Operation::listen, Operation::unlisten}},
        {"main-window", {"main"}, {Operation::close, Operation::minimize}},
    };
    shell::EventBus bus;
    // Built from the bus, so it has to be declared after it: members are constructed in the order
    // of their declaration.
    shell::PageChannel channel{bus};
    FakeHost host;
    std::vector<std::string> heard;

    void SetUp() override {
        bus.listen("tick", [this](const Event& e) { heard.push_back(seen(e)); });
    }
    shell::Result<std::string> page_calls(std::string_view label, std::string_view bytes, bool local = true) {
        return channel.answer(bytes, shell::PageCaller{grants, label, local}, host);
    }
};

TEST_F(Channel, ListenRegistersUntilUnlistenOrANewDocument) {
    // SetUp has already put a native listener for "tick" on the bus. The answer is still false,
    // because listens counts registrations made by the page only.
    EXPECT_FALSE(channel.listens("tick"));
    const auto first = page_calls("circle", call("listen", R"({"event":"tick"})"));
    ASSERT_TRUE(first.has_value()) << first.error().message;
    const auto second = page_calls("circle", call("listen", R"({"event":"tick"})"));
    ASSERT_TRUE(second.has_value());
    // Listening twice to one name makes two registrations. The answer is the id as text, pasted
    // unchanged into the unlisten arguments below: an answer of 7 would give {"id":7}.
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(channel.listens("tick"));
    EXPECT_FALSE(channel.listens("tock"));

    // One of two registrations gone: the page still listens.
    ASSERT_TRUE(page_calls("circle", call("unlisten", R"({"id":)" + *first + "}")));
    EXPECT_TRUE(channel.listens("tick"));
    ASSERT_TRUE(page_calls("circle", call("unlisten", R"({"id":)" + *second + "}")));
    EXPECT_FALSE(channel.listens("tick"));

    ASSERT_TRUE(page_calls("circle", call("listen", R"({"event":"tick"})")));
    // A new document takes the old page's registrations with it, without any unlisten call from
    // the page.
    channel.document_changed();
    EXPECT_FALSE(channel.listens("tick"));
    EXPECT_TRUE(host.done.empty());
}

TEST_F(Channel, CallsReachTheHostTheBusAndThePagesOnlyWhenGranted) {
    struct Case {
        std::string label;
        bool local;
        std::string bytes;
        // Rows that succeed leave this at its zero value, which is never compared.
        ErrorKind refused;  // checked when `done` is empty and the call fails
        std::vector<std::string> done, heard;
    };
    // An emit without a payload goes out as null. That row, "tock", leaves heard empty because the
    // native listener registered only for "tick".
    const std::vector<Case> cases{
        {"circle",
         true,
         call("emit", R"({"event":"tick","payload":[1]})"),
         {},
         {"pages tick [1]"},
         {"tick [1] from 'circle'"}},
        {"circle", true, call("emit", R"({"event":"tock"})"), {}, {"pages tock null"}, {}},
        {"main", true, call("minimize", "{}"), {}, {"minimize"}, {}},
        {"main", true, call("close", ""), {}, {"close"}, {}},
        {"main", true, call("emit", R"({"event":"tick"})"), ErrorKind::refused, {}, {}},
        {"circle", false, call("emit", R"({"event":"tick"})"), ErrorKind::refused, {}, {}},
        {"circle", true, call("minimize", "{}"), ErrorKind::refused, {}, {}},
        {"circle", true, call("emit", "[]"), ErrorKind::invalid, {}, {}},
    };
    for (const auto& c : cases) {
        host.done.clear();
        heard.clear();
        const auto answer = page_calls(c.label, c.bytes, c.local);
        // An empty done list also marks the row as one that must fail, so a call that succeeds
        // without touching the host cannot be written as a row here.
        if (c.done.empty()) {
            ASSERT_FALSE(answer.has_value()) << c.bytes;
            EXPECT_EQ(answer.error().kind, c.refused) << c.bytes;
        } else {
            ASSERT_TRUE(answer.has_value()) << c.bytes << ": " << answer.error().message;
            EXPECT_EQ(*answer, "null") << c.bytes;
        }
        // Checked for failing rows as well: a refused or malformed call must leave both logs
        // empty, so nothing may happen before the refusal.
        EXPECT_EQ(host.done, c.done) << c.label << " " << c.bytes;
        EXPECT_EQ(heard, c.heard) << c.label << " " << c.bytes;
    }
}

}  // namespace
