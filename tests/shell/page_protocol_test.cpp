/*
 * Checks the path of a call from page to window: bytes are split into an operation and raw
 * arguments, the grant for the caller's window is looked up, only then are the arguments read, and
 * last the window is asked to act. The two decoding steps are tested alone first, then
 * answer_page_call runs the whole path against FakeTarget, which logs what it carries out in done.
 * That log also shows that a refused call did nothing.
 */
#include "shell/page_protocol.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support/product_grants.hpp"

namespace {

using shell::ErrorKind;
using shell::Operation;

shell::GrantTable product_table() { return tavik::test::product_grants(); }

// Records what the protocol asked of the window.
struct FakeTarget final : shell::PageCallTarget {
    std::vector<std::string> done;
    shell::Result<void> minimize() override { return record("minimize"); }
    shell::Result<void> toggle_maximize() override { return record("toggle_maximize"); }
    shell::Result<void> start_dragging() override {
        // Fails before record is reached, so a failed drag leaves nothing in done.
        if (drag_fails) return shell::fail(ErrorKind::platform, "window is not realized");
        return record("start_dragging");
    }
    void close_soon() override { done.emplace_back("close"); }
    // The id is fixed, so the listen case can expect the answer 41.
    std::uint64_t listen(std::string event) override {
        done.push_back("listen " + event);
        return 41;
    }
    void unlisten(std::uint64_t id) override { done.push_back("unlisten " + std::to_string(id)); }
    void emit(std::string event, std::string payload) override {
        done.push_back("emit " + event + " " + payload);
    }
    bool drag_fails = false;

private:
    shell::Result<void> record(std::string what) {
        done.push_back(std::move(what));
        return {};
    }
};

// Builds a call as the page sends it: the operation name, one line feed, then the arguments.
std::string call(std::string_view op, std::string_view args) {
    return std::string(op) + "\n" + std::string(args);
}

TEST(DecodePageCall, SplitsNameFromUnreadArguments) {
    struct Case {
        std::string bytes;
        std::optional<Operation> operation;  // none: refused
        std::string arguments;
    };
    // Only the first line feed separates, so listen followed by a\nb keeps its second one in the
    // arguments. The name must match exactly. The row with the NUL states the length 7, since a
    // plain literal would end at close and lose the two extra bytes.
    const std::vector<Case> cases{
        {call("emit", R"({"event":"x"})"), Operation::emit, R"({"event":"x"})"},
        {call("close", ""), Operation::close, ""},
        // The arguments are not read here: garbage passes through untouched.
        {call("minimize", "{not json"), Operation::minimize, "{not json"},
        {call("listen", "a\nb"), Operation::listen, "a\nb"},
        {"", std::nullopt, ""},
        {"close", std::nullopt, ""},  // no line feed
        {call("Close", "{}"), std::nullopt, ""},
        {call(" close", "{}"), std::nullopt, ""},
        {call("", "{}"), std::nullopt, ""},
        {call("exit", "{}"), std::nullopt, ""},
        {std::string("close\0x", 7) + "\n{}", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto decoded = shell::decode_page_call(c.bytes);
        if (c.operation) {
            ASSERT_TRUE(decoded.has_value()) << c.bytes;
            EXPECT_EQ(decoded->operation, *c.operation) << c.bytes;
            EXPECT_EQ(decoded->arguments, c.arguments) << c.bytes;
        } else {
            ASSERT_FALSE(decoded.has_value()) << c.bytes;
            EXPECT_EQ(decoded.error().kind, ErrorKind::invalid) << c.bytes;
        }
    }
}

TEST(DecodePageCall, SizeBoundaries) {
    const std::string head = "emit\n{\"event\":\"e\",\"payload\":\"";
    const std::string tail = "\"}";
    auto of_size = [&](std::size_t total) {
        // Subtracting both fixed parts makes the whole call, name and line feed included, exactly
        // total bytes long.
        return head + std::string(total - head.size() - tail.size(), 'a') + tail;
    };
    // The limit itself is still accepted; one byte more is refused.
    for (const std::size_t size : {shell::max_page_call_bytes - 1, shell::max_page_call_bytes}) {
        EXPECT_TRUE(shell::decode_page_call(of_size(size)).has_value()) << size;
    }
    for (const std::size_t size :
         {shell::max_page_call_bytes + 1, 2 * shell::max_page_call_bytes, std::size_t{50} << 20}) {
        const auto decoded = shell::decode_page_call(of_size(size));
        ASSERT_FALSE(decoded.has_value()) << size;
        EXPECT_NE(decoded.error().message.find("over the limit"), std::string::npos)
            << decoded.error().message;
    }
    // An unknown name is quoted short, whatever its length.
    const auto long_name = shell::decode_page_call(std::string(60000, 'x') + "\n{}");
    ASSERT_FALSE(long_name.has_value());
    EXPECT_LT(long_name.error().message.size(), 120u);
}

// The same table runs against the page's bridge in the real engine (tests/e2e/page.test.mjs).
TEST(PageCallLimits, OneRuleInUtf8Bytes) {
    std::ifstream file(TAVIK_PAGE_LIMITS);
    ASSERT_TRUE(file) << TAVIK_PAGE_LIMITS;
    const auto table = nlohmann::json::parse(file);
    // The shared table repeats both limits; if they drifted apart, the cases sized around them
    // would no longer test the boundary.
    ASSERT_EQ(table.at("max_call_bytes").get<std::size_t>(), shell::max_page_call_bytes);
    ASSERT_EQ(table.at("max_event_name_bytes").get<std::size_t>(), shell::max_event_name_bytes);
    // Each piece is a unit and a count, so the unit ab with count 3 gives ababab. Long texts stay
    // short in the table, and a unit may be a character of several bytes.
    auto text = [](const nlohmann::json& pieces) {
        std::string out;
        for (const auto& piece : pieces) {
            const auto unit = piece.at(0).get<std::string>();
            for (int i = 0; i < piece.at(1).get<int>(); ++i) out += unit;
        }
        return out;
    };
    for (const auto& c : table.at("cases")) {
        const auto name = c.at("name").get<std::string>();
        nlohmann::json args{{"event", text(c.at("event"))}};
        if (c.contains("payload")) args["payload"] = text(c.at("payload"));
        const auto op = c.at("op").get<std::string>();
        const std::string bytes = call(op, args.dump());
        // dump writes the keys in sorted order, without spaces, and leaves non-ASCII text as
        // UTF-8, so the size is predictable. This check ties that encoding to the sizes the table
        // states.
        ASSERT_EQ(bytes.size(), c.at("bytes").get<std::size_t>()) << name;

        const auto verdict = c.at("verdict").get<std::string>();
        const auto decoded = shell::decode_page_call(bytes);
        // A call over the limit is refused while it is being split, so there are no arguments to
        // go on with.
        if (verdict == "call over") {
            ASSERT_FALSE(decoded.has_value()) << name;
            EXPECT_NE(decoded.error().message.find("over the limit"), std::string::npos) << name;
            continue;
        }
        // GoogleTest evaluates the streamed text only when the check fails, so error() is not
        // called on a result that holds a value.
        ASSERT_TRUE(decoded.has_value()) << name << ": " << decoded.error().message;
        const auto read = shell::decode_call_arguments(decoded->operation, decoded->arguments);
        if (verdict == "fits") {
            EXPECT_TRUE(read.has_value()) << name << ": " << read.error().message;
        } else {
            // A verdict other than the three known ones fails here instead of passing unnoticed.
            ASSERT_EQ(verdict, "name over") << name;
            ASSERT_FALSE(read.has_value()) << name;
            EXPECT_NE(read.error().message.find("event name is over the limit"), std::string::npos) << name;
        }
    }
}

// A cut that falls inside a character moves back to where that character begins, so the result may
// be shorter than max: two euro signs are 6 bytes, and a max of 4 or 5 gives one sign, 3 bytes.
// For ab and a four-byte character, 5 gives just ab.
TEST(Utf8Prefix, NeverEndsInsideACharacter) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    const std::string e = "\xc3\xa9";             // é, two bytes
    const std::string euro = "\xe2\x82\xac";      // three
    const std::string face = "\xf0\x9f\x98\x80";  // four
    const std::vector<Case> cases{
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"a" + e, 2, "a"},
        {"a" + e, 3, "a" + e},
        {euro + euro, 4, euro},
        {euro + euro, 5, euro},
        {euro + euro, 6, euro + euro},
        {"ab" + face, 5, "ab"},
        {face, 0, ""},
        {"", 4, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::utf8_prefix(c.text, c.max), c.expected) << c.text << " " << c.max;
}

TEST(DecodePageCall, UnknownNameIsQuotedWholeCharactersOnly) {
    struct Case {
        std::string name;
        std::string quoted;
    };
    // Names are quoted up to 64 bytes. After an a, 31 é make 1 + 62 = 63 bytes and the next would
    // end at 65; alone, 32 é fill 64 exactly. The dots appear only when something was cut.
    std::string e40, e31;
    for (int i = 0; i < 40; ++i) e40 += "\xc3\xa9";
    for (int i = 0; i < 31; ++i) e31 += "\xc3\xa9";
    const std::vector<Case> cases{
        // 'a' and 40 é: byte 64 falls inside the 32nd é.
        {"a" + e40, "'a" + e31 + "...'"},
        // 40 é: byte 64 is a boundary.
        {e40, "'" + e31 + "\xc3\xa9...'"},
        {"nope", "'nope'"},
    };
    for (const auto& c : cases) {
        const auto decoded = shell::decode_page_call(call(c.name, "{}"));
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().message, "unknown operation " + c.quoted);
    }
}

// Fields an operation does not use keep their defaults: an empty event, the payload null as JSON
// text, and listener 0. A missing payload and an explicit null read the same. unlisten takes only
// the id, so its event is left out of the result, and the id must be a whole number, neither
// negative nor a string.
TEST(DecodeCallArguments, WhatEachOperationReads) {
    struct Case {
        Operation operation;
        std::string json;
        bool ok;
        std::string event, payload;
        std::uint64_t listener;
    };
    // The longest name allowed is accepted, and the row with one more n is refused.
    const std::string longest_name(shell::max_event_name_bytes, 'n');
    const std::vector<Case> cases{
        {Operation::emit, R"({"event":"circle:state","payload":{"a":[1,2]}})", true, "circle:state",
         R"({"a":[1,2]})", 0},
        {Operation::emit, R"({"event":"e"})", true, "e", "null", 0},
        {Operation::emit, R"({"event":"e","payload":null})", true, "e", "null", 0},
        {Operation::emit, R"({"event":")" + longest_name + R"("})", true, longest_name, "null", 0},
        {Operation::emit, R"({"event":")" + longest_name + R"(n"})", false, "", "", 0},
        {Operation::emit, R"({"event":""})", false, "", "", 0},
        {Operation::emit, R"({"event":3})", false, "", "", 0},
        {Operation::emit, R"({"payload":1})", false, "", "", 0},
        {Operation::emit, R"(["e"])", false, "", "", 0},
        {Operation::emit, R"({"event":"e")", false, "", "", 0},
        {Operation::listen, R"({"event":"ping"})", true, "ping", "null", 0},
        {Operation::listen, "{}", false, "", "", 0},
        {Operation::unlisten, R"({"event":"ping","id":7})", true, "", "null", 7},
        {Operation::unlisten, R"({"id":-7})", false, "", "", 0},
        {Operation::unlisten, R"({"id":"7"})", false, "", "", 0},
        {Operation::unlisten, R"({"id":1.5})", false, "", "", 0},
        // Window operations take nothing and read nothing.
        {Operation::close, "not json at all", true, "", "null", 0},
        {Operation::start_dragging, "", true, "", "null", 0},
    };
    for (const auto& c : cases) {
        const auto args = shell::decode_call_arguments(c.operation, c.json);
        ASSERT_EQ(args.has_value(), c.ok) << shell::operation_name(c.operation) << " " << c.json;
        if (!c.ok) {
            EXPECT_EQ(args.error().kind, ErrorKind::invalid);
            continue;
        }
        EXPECT_EQ(args->event, c.event) << c.json;
        EXPECT_EQ(args->payload, c.payload) << c.json;
        EXPECT_EQ(args->listener, c.listener) << c.json;
    }
}

// The order shows in a pair of rows: emit with the same broken arguments is refused from main,
// which lacks the grant, but invalid from circle, which has it. A call that cannot be split is
// invalid too, since it yields no operation to look up.
TEST(AnswerPageCall, GrantDecidesBeforeArgumentsAreRead) {
    struct Case {
        std::string label;
        bool local;
        std::string bytes;
        std::string answer;  // empty: an error of `kind`
        ErrorKind kind;
        std::vector<std::string> done;
    };
    const std::string huge_args =
        "{\"event\":\"" + std::string(1000, 'x');  // unterminated and too long a name
    // In rows with an answer the kind is a filler and is not compared; an empty answer is what
    // marks an expected error.
    const std::vector<Case> cases{
        {"circle", true, call("emit", R"({"event":"e","payload":[1]})"), "null", {}, {"emit e [1]"}},
        {"circle", true, call("listen", R"({"event":"e"})"), "41", {}, {"listen e"}},
        {"circle", true, call("unlisten", R"({"id":41})"), "null", {}, {"unlisten 41"}},
        {"circle", true, call("start_dragging", ""), "null", {}, {"start_dragging"}},
        {"main", true, call("close", ""), "null", {}, {"close"}},
        {"main", true, call("minimize", "{}"), "null", {}, {"minimize"}},
        {"main", true, call("toggle_maximize", "{}"), "null", {}, {"toggle_maximize"}},
        // Refused whatever the arguments: bad ones are never looked at.
        {"circle", true, call("close", huge_args), "", ErrorKind::refused, {}},
        {"circle", true, call("minimize", "{}"), "", ErrorKind::refused, {}},
        {"main", true, call("emit", huge_args), "", ErrorKind::refused, {}},
        {"main", true, call("listen", R"({"event":"e"})"), "", ErrorKind::refused, {}},
        {"main", true, call("internal_toggle_maximize", "{}"), "", ErrorKind::refused, {}},
        {"main", false, call("close", ""), "", ErrorKind::refused, {}},
        {"circle", false, call("emit", R"({"event":"e"})"), "", ErrorKind::refused, {}},
        {"other", true, call("start_dragging", ""), "", ErrorKind::refused, {}},
        // Granted, then the arguments fail.
        {"circle", true, call("emit", huge_args), "", ErrorKind::invalid, {}},
        {"circle", true, call("listen", "[]"), "", ErrorKind::invalid, {}},
        {"circle", true, "garbage", "", ErrorKind::invalid, {}},
    };
    const auto grants = product_table();
    for (const auto& c : cases) {
        // A new target for each case keeps done free of earlier calls, so an empty list proves
        // that the window carried out nothing.
        FakeTarget target;
        const auto answer =
            shell::answer_page_call(c.bytes, shell::PageCaller{grants, c.label, c.local}, target);
        // Only the first 60 bytes go into the message, which keeps most of the thousand-letter
        // argument out of the output.
        const std::string what = c.label + (c.local ? " local " : " remote ") + c.bytes.substr(0, 60);
        if (c.answer.empty()) {
            ASSERT_FALSE(answer.has_value()) << what;
            EXPECT_EQ(answer.error().kind, c.kind) << what << ": " << answer.error().message;
        } else {
            ASSERT_TRUE(answer.has_value()) << what << ": " << answer.error().message;
            EXPECT_EQ(*answer, c.answer) << what;
        }
        EXPECT_EQ(target.done, c.done) << what;
    }
}

TEST(AnswerPageCall, RefusalNamesOperationAndWindowAndWindowErrorsPassThrough) {
    const auto grants = product_table();
    FakeTarget target;
    const auto refused = shell::answer_page_call(call("close", ""), {grants, "circle", true}, target);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "operation 'close' is not allowed in window 'circle'");

    // main holds the grant for start_dragging, so the call gets through to the window and the
    // failure is the window's own; its kind and message must come back unchanged.
    target.drag_fails = true;
    const auto failed = shell::answer_page_call(call("start_dragging", ""), {grants, "main", true}, target);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, ErrorKind::platform);
    EXPECT_EQ(failed.error().message, "window is not realized");
}

}  // namespace
