/*
 * Checks what a page may reach through its window: which addresses count as its own, where it may
 * navigate, how close, dialog, menu and web platform requests are answered, and which path and
 * policy an asset request gets. The origin comparison tested first comes back in the navigation
 * and asset path tests. The policy test reads the generated header back with parse_header and
 * looks for directives with some_policy_has, so it judges the directives and not the exact text.
 */
#include "shell/page_actions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using shell::NavigationKind;

constexpr std::string_view origin = "tavik://localhost";

TEST(IsOnOrigin, BoundaryOfTheOrigin) {
    struct Case {
        std::string uri;
        bool on;
    };
    const std::vector<Case> cases{
        {"tavik://localhost", true},
        {"tavik://localhost/", true},
        {"tavik://localhost/index.html", true},
        {"tavik://localhost?x=1", true},
        {"tavik://localhost#top", true},
        {"tavik://localhost.evil/", false},
        {"tavik://localhostx", false},
        {"tavik://localhos", false},
        {"tavik://other/", false},
        {"TAVIK://localhost/", false},
        {"http://localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::is_on_origin(c.uri, origin), c.on) << c.uri;
        EXPECT_EQ(shell::is_on_origin(c.uri, "tavik://localhost/"), c.on) << c.uri << " (origin with '/')";
    }
    // Every address starts with the empty text, so an empty origin has to match nothing; '/' comes
    // to the same once its trailing slash is dropped.
    EXPECT_FALSE(shell::is_on_origin("tavik://localhost/", ""));
    EXPECT_FALSE(shell::is_on_origin("anything", "/"));
}

// Two conditions must both hold: the address is on the origin and the kind is not a form
// submission. The form row uses an address that is otherwise allowed, so the kind alone causes the
// refusal. The blob row carries the origin further in, which must not count.
TEST(NavigationAllowed, OnlyTheAppOriginAndNeverAForm) {
    struct Case {
        std::string uri;
        NavigationKind kind;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"tavik://localhost/", NavigationKind::other, true},
        {"tavik://localhost", NavigationKind::other, true},
        {"tavik://localhost/index.html", NavigationKind::reload, true},
        {"tavik://localhost/x", NavigationKind::link, true},
        {"tavik://localhost/", NavigationKind::back_forward, true},
        {"tavik://localhost/", NavigationKind::form_submission, false},
        {"about:blank", NavigationKind::other, false},
        {"about:srcdoc", NavigationKind::other, false},
        {"about:blank", NavigationKind::link, false},
        {"data:text/html,<p>x", NavigationKind::other, false},
        {"blob:tavik://localhost/1d3c", NavigationKind::other, false},
        {"javascript:alert(1)", NavigationKind::link, false},
        {"file:///etc/passwd", NavigationKind::link, false},
        {"http://127.0.0.1/", NavigationKind::link, false},
        {"http://127.0.0.1:1420/", NavigationKind::other, false},
        {"https://example.com/", NavigationKind::link, false},
        {"ipc://localhost/", NavigationKind::other, false},
        {"tavik://localhost.evil/", NavigationKind::other, false},
        {"", NavigationKind::other, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::navigation_allowed(c.uri, c.kind, origin), c.allowed) << c.uri;
    }
    // A development build's origin is a value like any other.
    EXPECT_TRUE(
        shell::navigation_allowed("http://127.0.0.1:1420/", NavigationKind::other, "http://127.0.0.1:1420"));
    // 1420 is a prefix of 14200, so the check on what follows the origin must also stop a longer
    // port number.
    EXPECT_FALSE(
        shell::navigation_allowed("http://127.0.0.1:14200/", NavigationKind::other, "http://127.0.0.1:1420"));
    EXPECT_FALSE(
        shell::navigation_allowed("tavik://localhost/", NavigationKind::other, "http://127.0.0.1:1420"));
}

// Without a configured page origin both functions build theirs from the package name. A configured
// one moves only the page, and loses its trailing slash; assets stay on the built-in origin.
TEST(PageOrigin, ConfiguredOrCompiledIn) {
    shell::Config config;
    config.identity.package_name = "tavik";
    EXPECT_EQ(shell::page_origin(config), "tavik://localhost");
    EXPECT_EQ(shell::asset_origin(config), "tavik://localhost");
    config.page_origin = "http://127.0.0.1:1420/";
    EXPECT_EQ(shell::page_origin(config), "http://127.0.0.1:1420");
    EXPECT_EQ(shell::asset_origin(config), "tavik://localhost");
}

// Closing from the page needs the right label, the close operation and a local caller. circle has
// a grant, but without close, and other has none.
TEST(PageCloseAllowed, ByTheCloseGrant) {
    const shell::GrantTable grants{
        {"circle-window", {"circle"}, {shell::Operation::emit, shell::Operation::start_dragging}},
        {"main-window", {"main"}, {shell::Operation::close, shell::Operation::minimize}},
    };
    EXPECT_TRUE(shell::page_close_allowed(grants, "main", true));
    EXPECT_FALSE(shell::page_close_allowed(grants, "main", false));
    EXPECT_FALSE(shell::page_close_allowed(grants, "circle", true));
    EXPECT_FALSE(shell::page_close_allowed(grants, "other", true));
}

// before_unload is the one dialog here that is confirmed: cancelling it would keep the page from
// being left, while the other three get their negative answer.
TEST(ScriptDialogAnswer, CancelledExceptLeavingThePage) {
    EXPECT_FALSE(shell::script_dialog_answer(shell::ScriptDialog::alert).confirmed);
    EXPECT_FALSE(shell::script_dialog_answer(shell::ScriptDialog::confirm).confirmed);
    EXPECT_FALSE(shell::script_dialog_answer(shell::ScriptDialog::prompt).confirmed);
    EXPECT_TRUE(shell::script_dialog_answer(shell::ScriptDialog::before_unload).confirmed);
}

TEST(MenuItemAllowed, EditingOnly) {
    using shell::MenuItem;
    for (const MenuItem item :
         {MenuItem::copy, MenuItem::cut, MenuItem::paste, MenuItem::paste_plain, MenuItem::remove,
          MenuItem::select_all, MenuItem::spelling, MenuItem::input_method}) {
        EXPECT_TRUE(shell::menu_item_allowed(item));
    }
    EXPECT_FALSE(shell::menu_item_allowed(MenuItem::other));
}

// One row per row of page-api.md's table that is not decided above: a
// change of any of them changes what a page can reach, so it must show here.
TEST(PageRequestAllowed, EveryRequestOfTheWebPlatformIsRefused) {
    using shell::PageRequest;
    struct Case {
        PageRequest request;
        const char* what;
        bool allowed;
    };
    const std::vector<Case> cases{
        {PageRequest::new_window, "window.open, target=_blank", false},
        {PageRequest::print, "window.print()", false},
        {PageRequest::fullscreen, "requestFullscreen", false},
        {PageRequest::pointer_lock, "requestPointerLock", false},
        {PageRequest::file_chooser, "<input type=file>", false},
        {PageRequest::colour_chooser, "<input type=color>", false},
        {PageRequest::drop, "files dropped onto a window", false},
        {PageRequest::download, "<a download>", false},
        {PageRequest::permission, "geolocation, camera, a permission query", false},
        {PageRequest::notification, "new Notification()", false},
        {PageRequest::media_capture, "getUserMedia, RTCPeerConnection", false},
        {PageRequest::clipboard, "execCommand('paste')", false},
        {PageRequest::preconnect, "<link rel=preconnect>", false},
        {PageRequest::frame, "<iframe>, <object>, <embed>", false},
        {PageRequest::worker, "new Worker(), new SharedWorker()", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::page_request_allowed(c.request), c.allowed) << c.what;
}

// A header as the engine reads it: policies split at ",", directives at ";",
// each directive's name and its sources.
using Policy = std::map<std::string, std::vector<std::string>>;
// Splits at three levels: ',' into policies, ';' into directives, ' ' into words. The first word
// names the directive and the rest are its sources, so script-src 'self' 'sha256-A' becomes
// script-src with two sources. The views point into the header, but the words are copied into
// strings, so the result may outlive it.
std::vector<Policy> parse_header(std::string_view header) {
    const auto split = [](std::string_view text, char at) {
        std::vector<std::string_view> parts;
        // The <= lets the loop run once more when the text ends in a separator, which gives an
        // empty last part; empty text gives one empty part. substr at exactly size() is allowed,
        // so that round does not throw.
        for (std::size_t start = 0; start <= text.size();) {
            // find returns npos when no separator is left; min turns that into the end of the
            // text, and start then passes size() and ends the loop.
            const std::size_t end = std::min(text.find(at, start), text.size());
            parts.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    };
    std::vector<Policy> policies;
    for (const std::string_view text : split(header, ',')) {
        Policy policy;
        for (const std::string_view directive : split(text, ';')) {
            std::vector<std::string> words;
            for (const std::string_view word : split(directive, ' '))
                if (!word.empty()) words.emplace_back(word);
            if (words.empty()) continue;
            // try_emplace keeps the first entry for a name, as browsers do: a repeated directive
            // within one policy is ignored.
            policy.try_emplace(words.front(), words.begin() + 1, words.end());
        }
        policies.push_back(std::move(policy));
    }
    return policies;
}

// Compares the whole source list, in order. One policy with the directive is enough, since
// policies apply together and each can only restrict further. An empty list asks for a directive
// present without sources, which differs from a missing one.
bool some_policy_has(const std::vector<Policy>& policies, const std::string& name,
                     const std::vector<std::string>& sources) {
    return std::ranges::any_of(policies, [&](const Policy& p) {
        const auto it = p.find(name);
        return it != p.end() && it->second == sources;
    });
}

TEST(AssetResponsePolicy, PagesRefuseChildContextsAndEverythingElseIsInert) {
    const std::string own = "default-src 'self'; script-src 'self' 'sha256-A'; connect-src ipc://localhost";
    struct Case {
        std::string type;
        std::optional<std::string> own;
        bool page;
    };
    // The type is compared without regard to case, outer spaces or parameters, so Text/HTML;
    // charset=utf-8 is a page. text/htmlx is not, nor is an empty type. The last row shows that a
    // policy of its own does not turn another type into a page.
    const std::vector<Case> cases{
        {"text/html", own, true},
        {"Text/HTML; charset=utf-8", own, true},
        {" text/html ", own, true},
        {"text/html", std::nullopt, true},
        {"text/css", std::nullopt, false},
        {"text/javascript", std::nullopt, false},
        {"application/font-woff", std::nullopt, false},
        {"application/json", std::nullopt, false},
        // Documents that run scripts of their own, under another type than a page's.
        {"image/svg+xml", std::nullopt, false},
        {"application/xhtml+xml", std::nullopt, false},
        {"text/htmlx", std::nullopt, false},
        {"", std::nullopt, false},
        {"application/octet-stream", own, false},
    };
    const std::vector<std::string> none{"'none'"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + (c.own ? " with a policy" : ""));
        const std::string header = shell::asset_response_policy(c.type, c.own);
        const auto policies = parse_header(header);
        // The server's own policy goes first and unchanged: every policy is enforced.
        if (c.own) {
            EXPECT_TRUE(header.starts_with(*c.own + ", ")) << header;
        }
        EXPECT_EQ(policies.size(), c.own ? 2u : 1u) << header;
        if (c.page) {
            for (const std::string directive : {"child-src", "frame-src", "object-src", "worker-src"})
                EXPECT_TRUE(some_policy_has(policies, directive, none)) << directive << " in " << header;
            // The page's scripts and requests stay as its own policy says.
            EXPECT_FALSE(some_policy_has(policies, "default-src", none)) << header;
            EXPECT_FALSE(some_policy_has(policies, "sandbox", {})) << header;
        } else {
            // sandbox without tokens applies all its restrictions, scripts included, and
            // default-src 'none' leaves no source to load from, so such a response stays inert
            // even when opened as a document.
            EXPECT_TRUE(some_policy_has(policies, "default-src", none)) << header;
            EXPECT_TRUE(some_policy_has(policies, "sandbox", {})) << header;
        }
    }
}

// The path ends at the first '?' or '#', and percent escapes are passed on undecoded: a%20b stays
// as it is. An address with no path gives '/', which leaves the empty string free to mark a
// refusal in the table.
TEST(AssetRequestPath, PathOfEveryFormAndTheBound) {
    struct Case {
        std::string uri;
        std::string path;  // empty: refused
    };
    const std::vector<Case> cases{
        {"tavik://localhost", "/"},
        {"tavik://localhost/", "/"},
        {"tavik://localhost?x", "/"},
        {"tavik://localhost/index.html", "/index.html"},
        {"tavik://localhost/assets/a.js?v=1#f", "/assets/a.js"},
        {"tavik://localhost/a%20b", "/a%20b"},
        {"tavik://localhost/a/", "/a/"},
        {"tavik://other/index.html", ""},
        {"tavik://localhost.evil/index.html", ""},
    };
    for (const auto& c : cases) {
        const auto path = shell::asset_request_path(c.uri, origin);
        if (c.path.empty()) {
            ASSERT_FALSE(path.has_value()) << c.uri;
            EXPECT_EQ(path.error().kind, shell::ErrorKind::not_found) << c.uri;
        } else {
            ASSERT_TRUE(path.has_value()) << c.uri;
            EXPECT_EQ(*path, c.path) << c.uri;
        }
    }
    const std::string prefix = "tavik://localhost/";
    // The limit is inclusive and counts the whole address, so the filler is shortened by the
    // prefix to reach the exact size.
    for (const std::size_t size : {shell::max_request_uri_bytes - 1, shell::max_request_uri_bytes}) {
        EXPECT_TRUE(
            shell::asset_request_path(prefix + std::string(size - prefix.size(), 'a'), origin).has_value())
            << size;
    }
    // One byte over the limit and 50 MiB are refused alike, as invalid and not as not_found.
    for (const std::size_t size : {shell::max_request_uri_bytes + 1, std::size_t{50} << 20}) {
        const auto path = shell::asset_request_path(prefix + std::string(size - prefix.size(), 'a'), origin);
        ASSERT_FALSE(path.has_value()) << size;
        EXPECT_EQ(path.error().kind, shell::ErrorKind::invalid);
        EXPECT_LT(path.error().message.size(), 100u) << "the address is not quoted";
    }
}

}  // namespace

TEST(UserScriptPattern, DropsThePortTheEngineCannotMatch) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"tavik://localhost", "tavik://localhost/*"},    {"tavik://localhost/", "tavik://localhost/*"},
        {"http://127.0.0.1:1420", "http://127.0.0.1/*"}, {"http://127.0.0.1:8080/", "http://127.0.0.1/*"},
        {"http://127.0.0.1", "http://127.0.0.1/*"},
    };
    for (const auto& [given, pattern] : cases) EXPECT_EQ(shell::user_script_pattern(given), pattern) << given;
}
