/*
 * Pins the values the product hands to the shell (identity, main window, page policy, grants) and
 * tests the helpers for a development server: which port text makes an origin, how the policy is
 * rewritten for it, and which process may serve it. The tests share no state, so each can run
 * alone. One of them opens a real loopback socket, and the last follows a built config through to
 * the bytes its serve callback yields.
 */
#include "host/config.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dev_origin.hpp"
#include "host/serve.hpp"

namespace {

TEST(Identity, FixedValues) {
    const shell::Identity identity = tavik::product_identity();
    EXPECT_EQ(identity.product_name, "Tavik");
    EXPECT_EQ(identity.package_name, "tavik");
    EXPECT_EQ(identity.version, "0.1.0");
    EXPECT_EQ(identity.identifier, "dev.orvane.tavik");
    EXPECT_EQ(tavik::ProductIdentity::authors, "");
    EXPECT_EQ(tavik::ProductIdentity::description, "");
}

TEST(Identity, VersionIsSemantic) {
    EXPECT_EQ(tavik::parse_version(tavik::ProductIdentity::version),
              (tavik::SemanticVersion{0, 1, 0, "", ""}));
}

TEST(ParseVersion, AcceptsSemanticVersionsOnly) {
    // A prerelease starts at the first hyphen and build data at the plus, both stored without the
    // sign: "1.2.3-rc-1+exp.sha.5114f85" gives "rc-1", its own hyphen kept, and "exp.sha.5114f85".
    // A refusal is nullopt, never a partial version; among the refused are a leading zero, an
    // empty identifier between dots, and 99999999999, which does not fit in 32 bits.
    const struct {
        const char* text = nullptr;
        std::optional<tavik::SemanticVersion> expected;
    } cases[] = {
        {"0.1.0", tavik::SemanticVersion{0, 1, 0, "", ""}},
        {"10.20.30", tavik::SemanticVersion{10, 20, 30, "", ""}},
        {"1.2.3-alpha.1", tavik::SemanticVersion{1, 2, 3, "alpha.1", ""}},
        {"1.2.3+build.5", tavik::SemanticVersion{1, 2, 3, "", "build.5"}},
        {"1.2.3-rc-1+exp.sha.5114f85", tavik::SemanticVersion{1, 2, 3, "rc-1", "exp.sha.5114f85"}},
        {"", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"01.2.3", std::nullopt},
        {"1.2.x", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.3-", std::nullopt},
        {"1.2.3+", std::nullopt},
        {"1.2.3-a..b", std::nullopt},
        {"-1.2.3", std::nullopt},
        {"1.2.99999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tavik::parse_version(c.text), c.expected) << c.text;
}

TEST(MainWindow, Settings) {
    const shell::WindowOptions w = tavik::main_window_settings();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Tavik");
    EXPECT_EQ(w.size, (shell::Size{1100, 700}));
    EXPECT_EQ(w.min_size, (shell::Size{760, 480}));
    EXPECT_FALSE(w.max_size.has_value());
    EXPECT_FALSE(w.position.has_value());
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.shadow);
    EXPECT_FALSE(w.transparent);
    // Alpha 255 is fully opaque, in step with the window not being transparent.
    EXPECT_EQ(w.background, (shell::Rgba{0xdc, 0xd6, 0xc6, 255}));
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.visible && w.focused && w.focusable);
    EXPECT_FALSE(w.always_on_top || w.skip_taskbar);
    EXPECT_TRUE(w.create_at_startup);
    EXPECT_FALSE(w.init_script.has_value());
}

TEST(Policy, FiveDirectivesWithTheCommandEndpointOnly) {
    const auto endpoints = shell::command_endpoints();
    // A wrong count must end the test here, because the expected text indexes both endpoints.
    // Their order counts too, since the policy is compared as one whole string.
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_EQ(
        tavik::content_security_policy(),
        "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:; "
        "connect-src " +
            endpoints[0] + " " + endpoints[1]);
}

TEST(Grants, TableAllowsExactlyTheListedOperations) {
    using enum shell::Operation;
    const auto table = tavik::grant_table();
    ASSERT_EQ(table.size(), 2u);
    const struct {
        shell::Operation operation;
        bool main, circle;
    } cases[] = {
        {emit, false, true},
        {listen, false, true},
        {unlisten, false, true},
        {close, true, false},
        {minimize, true, false},
        {start_dragging, true, true},
        {toggle_maximize, true, false},
        {internal_toggle_maximize, false, false},
    };
    // Each operation gets six checks: the two real labels from the product's own origin, then four
    // that must fail whatever the row says. internal_toggle_maximize is false for both windows, so
    // it is refused in all six.
    for (const auto& c : cases) {
        const auto name = shell::operation_name(c.operation);
        EXPECT_EQ(shell::grant_allows(table, c.operation, "main", true), c.main) << name << " from main";
        EXPECT_EQ(shell::grant_allows(table, c.operation, "circle", true), c.circle)
            << name << " from circle";
        // Labels match exactly; no remote page holds any grant.
        EXPECT_FALSE(shell::grant_allows(table, c.operation, "Main", true)) << name;
        EXPECT_FALSE(shell::grant_allows(table, c.operation, "other", true)) << name;
        EXPECT_FALSE(shell::grant_allows(table, c.operation, "main", false)) << name;
        EXPECT_FALSE(shell::grant_allows(table, c.operation, "circle", false)) << name;
    }
}

TEST(DevServerOrigin, LoopbackOnlyAndAValidPort) {
    struct Case {
        std::string_view port;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"1420", "http://127.0.0.1:1420/"},
        {"1", "http://127.0.0.1:1/"},
        {"65535", "http://127.0.0.1:65535/"},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"01420", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"1420/", std::nullopt},
        {"1420@evil.example", std::nullopt},
        {" 1420", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tavik::dev_server_origin(c.port), c.origin) << c.port;
}

TEST(DevPolicy, TheShippedPolicyAdaptedToTheDevServer) {
    // Each 'self' becomes the server's http origin, connect-src gains that origin and its ws form,
    // and a script-src with the nonce is appended. The nonce holds "+", "/" and "=", the base64
    // signs that must come through unescaped.
    const std::string policy =
        tavik::dev_content_security_policy(tavik::content_security_policy(), 1420, "abc+/=");
    EXPECT_EQ(policy,
              "default-src http://127.0.0.1:1420; style-src http://127.0.0.1:1420 'unsafe-inline'; "
              "font-src http://127.0.0.1:1420 data:; img-src http://127.0.0.1:1420 data:; "
              "connect-src ipc://localhost ipc://command http://127.0.0.1:1420 ws://127.0.0.1:1420; "
              "script-src http://127.0.0.1:1420 'nonce-abc+/='");
    EXPECT_EQ(policy.find("'self'"), std::string::npos);
}

TEST(DevServerCheck, OnlyTheNamedProcessOfThisUserMayServe) {
    // This process listens on 127.0.0.1 at a port the kernel picks.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Zeroed, so sin_port stays 0, which is what asks the kernel for a free port at bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // Passed in as the buffer's size and overwritten with the size used. getsockname then replaces
    // the zero port in address with the one bound, in network byte order.
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto port = ntohs(address.sin_port);

    struct Case {
        const char* name;
        pid_t pid;
        uid_t uid;
        const char* error;  // nullptr: accepted
    };
    // The socket stays the same while the expected owner changes, so each refusal comes from the
    // pid or uid given. 999999999 lies above the highest pid Linux hands out, so no running
    // process can have it.
    const Case cases[] = {
        {"this process, this user", getpid(), getuid(), nullptr},
        {"another process", getppid(), getuid(), "a process other than the dev server"},
        {"another user", getpid(), getuid() + 1, "a server of user"},
        {"a process that is gone", 999999999, getuid(), "is gone"},
    };
    for (const auto& c : cases) {
        const auto checked = tavik::check_dev_server(port, c.pid, c.uid);
        if (c.error == nullptr) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // read from a successful result.
            EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error().message;
        } else {
            ASSERT_FALSE(checked.has_value()) << c.name;
            EXPECT_NE(checked.error().message.find(c.error), std::string::npos)
                << c.name << ": " << checked.error().message;
        }
    }
    ::close(fd);
    // The same pid and uid were accepted while the socket was open, so only the missing listener
    // can explain this refusal.
    const auto closed = tavik::check_dev_server(port, getpid(), getuid());
    ASSERT_FALSE(closed.has_value());
    EXPECT_NE(closed.error().message.find("nothing listens"), std::string::npos) << closed.error().message;
}

TEST(MakeConfig, AssemblesTheRecordAndServesTheBuiltInSet) {
    const shell::Config config = tavik::make_config();
    EXPECT_EQ(config.identity.identifier, "dev.orvane.tavik");
    ASSERT_EQ(config.windows.size(), 1u);
    EXPECT_EQ(config.windows[0].label, "main");
    // One more than the windows above: the table also grants operations to "circle", which is not
    // in this list.
    EXPECT_EQ(config.grants.size(), 2u);
    EXPECT_FALSE(config.automation);
    // The shipped record never points pages anywhere but the compiled-in set.
    EXPECT_TRUE(config.page_origin.empty());
    ASSERT_TRUE(config.serve);
    const auto page = config.serve("/");
    ASSERT_TRUE(page.has_value()) << page.error().message;
    EXPECT_EQ(page->content_type, "text/html");
    ASSERT_TRUE(page->content_security_policy.has_value());
    EXPECT_TRUE(
        page->content_security_policy->starts_with(tavik::content_security_policy() + "; script-src 'self' "))
        << *page->content_security_policy;
    // The body comes decoded while it is read, and is the page.
    ASSERT_TRUE(page->reader);
    // Sized from body_size before reading, so the loop ends only once the reader has delivered
    // that many bytes.
    std::string body(page->body_size, '\0');
    std::size_t filled = 0;
    while (filled < body.size()) {
        // A read may fill less than it is offered. With 1000 bytes to fetch and 600 returned, the
        // next call gets the remaining 400, starting at offset 600.
        auto got = page->reader(std::span(body).subspan(filled));
        ASSERT_TRUE(got.has_value()) << got.error().message;
        // Zero bytes before the end would leave filled unchanged and loop forever, so it fails the
        // test instead.
        ASSERT_GT(*got, 0u);
        filled += *got;
    }
    EXPECT_EQ(body, tavik::serve("/")->body);
}

}  // namespace
