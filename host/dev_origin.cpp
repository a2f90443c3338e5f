/*
 * Helps a development build load its pages from a local server. It turns a port into an origin,
 * rewrites the shipped content policy for that origin, and checks that the port's listeners belong
 * to the expected server process.
 */
#include "host/dev_origin.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "shell/listeners.hpp"

namespace tavik {

std::optional<std::string> dev_server_origin(std::string_view port) {
    if (port.empty() || port.front() == '0' || port.size() > 5) return std::nullopt;
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc{} || end != port.data() + port.size() || number > 65535) return std::nullopt;
    return "http://127.0.0.1:" + std::string(port) + "/";
}

std::string dev_content_security_policy(std::string_view shipped, std::uint16_t port,
                                        std::string_view nonce) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    std::string policy;
    for (std::size_t at = 0; at < shipped.size();) {
        const std::size_t self = shipped.find("'self'", at);
        // When no further 'self' is found, `self` is npos and the oversized length makes substr
        // take the rest of the text.
        policy.append(shipped.substr(at, self - at));
        if (self == std::string_view::npos) break;
        policy += origin;
        // Six is the length of 'self' with its quotes.
        at = self + 6;
    }
    // connect-src is the last directive of the shipped policy.
    policy += " " + origin + " ws://127.0.0.1:" + std::to_string(port);
    // Scripts get a directive of their own, which replaces default-src for them and admits the
    // nonce as well as the origin.
    policy += "; script-src " + origin + " 'nonce-" + std::string(nonce) + "'";
    return policy;
}

shell::Result<void> check_dev_server(std::uint16_t port, std::int64_t server_pid, std::uint32_t uid) {
    using shell::ErrorKind;
    auto found = shell::tcp_listeners(port);
    if (!found) return std::unexpected(found.error());
    const std::string where = "127.0.0.1:" + std::to_string(port);
    if (found->empty()) return shell::fail(ErrorKind::not_found, "nothing listens on " + where);

    // The sockets the server holds.
    auto held = shell::process_sockets(server_pid);
    // A vanished process gets its own message; other failures are passed on unchanged.
    if (!held && held.error().kind == ErrorKind::not_found)
        return shell::fail(ErrorKind::not_found, "the dev server (process " + std::to_string(server_pid) +
                                                     ") is gone: " + held.error().message);
    if (!held) return std::unexpected(held.error());

    // One foreign listener is enough to refuse, even if the dev server listens on the port too.
    // The user is compared first, so a listener of another user is reported as such.
    for (const auto& listener : *found) {
        if (listener.user != uid)
            return shell::fail(ErrorKind::refused, "a server of user " + std::to_string(listener.user) +
                                                       " listens on " + where + ", not the dev server");
        if (std::find(held->begin(), held->end(), listener.socket) == held->end())
            return shell::fail(ErrorKind::refused, "a process other than the dev server (process " +
                                                       std::to_string(server_pid) + ") listens on " + where);
    }
    return {};
}

}  // namespace tavik
