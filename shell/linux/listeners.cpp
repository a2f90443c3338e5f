// Listeners from the kernel's socket tables, owners by the links in
// /proc/<pid>/fd: no socket library knows which process holds a socket.
#include "shell/listeners.hpp"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "linux/proc_net_tcp.hpp"

namespace shell {

namespace proc {

// Rows that are short, not in LISTEN or hold a bad number are dropped one by one, so the rest of
// the table still counts. A row with local address 0100007F:1F90, state 0A, uid 1000 and inode
// 4242 yields port 8080, owner 1000, node 4242.
std::vector<TcpListener> parse_tcp_table(std::string_view table) {
    std::vector<TcpListener> out;
    std::istringstream lines{std::string(table)};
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
        std::uint32_t owner = 0;
        std::uint64_t node = 0;
        const std::string_view port_hex = std::string_view(local).substr(colon + 1);
        // The port is hexadecimal, uid and inode are decimal. The range check guards the cast to
        // 16 bits below, which would turn hex 10000 (65536) into port 0.
        if (std::from_chars(port_hex.data(), port_hex.data() + port_hex.size(), port, 16).ec != std::errc{} ||
            std::from_chars(uid.data(), uid.data() + uid.size(), owner).ec != std::errc{} ||
            std::from_chars(inode.data(), inode.data() + inode.size(), node).ec != std::errc{} ||
            port > 65535)
            continue;
        out.push_back({static_cast<std::uint16_t>(port), owner, node});
    }
    return out;
}

}  // namespace proc

// A table that cannot be read (tcp6 without IPv6) holds no listener.
Result<std::vector<TcpListener>> tcp_listeners(std::uint16_t port) {
    std::vector<TcpListener> found;
    // A port listened on in both address families has a row in each table, so the result may hold
    // it more than once, IPv4 first.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(table);
        if (!file) continue;
        std::stringstream text;
        text << file.rdbuf();
        for (const auto& listener : proc::parse_tcp_table(text.str()))
            if (listener.port == port) found.push_back(listener);
    }
    return found;
}

Result<std::vector<std::uint64_t>> process_sockets(std::int64_t pid) {
    std::vector<std::uint64_t> held;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::filesystem::directory_iterator entry(fds, error);
    // An error while stepping ends the loop too; the sockets gathered so far are then dropped for
    // a not_found failure.
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        // A descriptor may close between the listing and this read; the target is then empty and
        // fails the prefix test.
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(entry->path(), ignored).native();
        std::uint64_t node = 0;
        // 8 is the length of the prefix, and parsing stops at the bracket: socket:[4242] gives
        // 4242, the inode number the TCP tables list.
        if (target.starts_with("socket:[") &&
            std::from_chars(target.data() + 8, target.data() + target.size(), node).ec == std::errc{})
            held.push_back(node);
    }
    if (error) return fail(ErrorKind::not_found, error.message());
    return held;
}

std::uint32_t current_user() { return static_cast<std::uint32_t>(getuid()); }

}  // namespace shell
