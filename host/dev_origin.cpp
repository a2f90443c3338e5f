/*
 * Ties the development build to one dev server on the loopback interface. One part turns the port
 * into a page origin and rewrites the content policy for it. The other checks who listens on the
 * port: it collects the listening sockets from the kernel's tables and the socket inodes among the
 * server process's open descriptors, and demands that every listener on the port is found there.
 * Nothing is kept between calls, so each check looks afresh.
 */
#include "host/dev_origin.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tavik {

std::optional<std::string> dev_server_origin(std::string_view port) {
    // The length limit keeps the number small, and the comparison with 65535 then drops values
    // such as "70000". Refusing a leading zero also rules out port 0.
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
        // With no 'self' left, self is npos and substr clamps the huge count to the rest of the
        // text. Otherwise the copy stops before the match, and at then skips its six characters,
        // quotes included.
        policy.append(shipped.substr(at, self - at));
        if (self == std::string_view::npos) break;
        policy += origin;
        at = self + 6;
    }
    // connect-src is the last directive of the shipped policy.
    policy += " " + origin + " ws://127.0.0.1:" + std::to_string(port);
    policy += "; script-src " + origin + " 'nonce-" + std::string(nonce) + "'";
    return policy;
}

std::vector<Listener> parse_listeners(std::string_view text) {
    std::vector<Listener> out;
    std::istringstream lines{std::string(text)};
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        if (state != "0A") continue;  // LISTEN
        const auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned port = 0;
        unsigned long owner = 0;
        std::uint64_t node = 0;
        // The kernel writes the port in hexadecimal but uid and inode in decimal: "058C" is port
        // 1420.
        const std::string_view port_hex = std::string_view(local).substr(colon + 1);
        if (std::from_chars(port_hex.data(), port_hex.data() + port_hex.size(), port, 16).ec != std::errc{} ||
            std::from_chars(uid.data(), uid.data() + uid.size(), owner).ec != std::errc{} ||
            std::from_chars(inode.data(), inode.data() + inode.size(), node).ec != std::errc{} ||
            port > 65535)
            continue;
        out.push_back({static_cast<std::uint16_t>(port), static_cast<uid_t>(owner), node});
    }
    return out;
}

shell::Result<void> check_dev_server(std::uint16_t port, pid_t server_pid, uid_t uid) {
    using shell::ErrorKind;
    std::vector<Listener> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(table);
        // A table that cannot be opened is passed over, so a system without IPv6 is judged by the
        // other alone.
        if (!file) continue;
        std::stringstream text;
        text << file.rdbuf();
        for (const auto& listener : parse_listeners(text.str()))
            if (listener.port == port) found.push_back(listener);
    }
    const std::string where = "127.0.0.1:" + std::to_string(port);
    if (found.empty()) return shell::fail(ErrorKind::not_found, "nothing listens on " + where);

    // The sockets the server holds, by inode.
    std::vector<std::uint64_t> held;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(server_pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).native();
        std::uint64_t node = 0;
        // A socket's link reads like "socket:[4711]"; parsing starts after the 8-character prefix
        // and stops at the bracket. A descriptor closed meanwhile gives an empty target and is
        // skipped.
        if (target.starts_with("socket:[") &&
            std::from_chars(target.data() + 8, target.data() + target.size(), node).ec == std::errc{})
            held.push_back(node);
    }
    // If the directory could not be opened, the iterator equals end and the loop above did not
    // run; the reason is in error.
    if (error)
        return shell::fail(ErrorKind::not_found, "the dev server (process " + std::to_string(server_pid) +
                                                     ") is gone: " + error.message());

    // One foreign listener is enough to refuse, even if the server holds another socket on the
    // same port.
    for (const auto& listener : found) {
        if (listener.uid != uid)
            return shell::fail(ErrorKind::refused, "a server of user " + std::to_string(listener.uid) +
                                                       " listens on " + where + ", not the dev server");
        if (std::find(held.begin(), held.end(), listener.inode) == held.end())
            return shell::fail(ErrorKind::refused, "a process other than the dev server (process " +
                                                       std::to_string(server_pid) + ") listens on " + where);
    }
    return {};
}

}  // namespace tavik
