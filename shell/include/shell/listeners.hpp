#pragma once

// Who listens on a TCP port of this machine: what the development build asks
// before it shows pages from a local server. Linux reads the kernel's tables
// (linux/listeners.cpp); other systems answer that they cannot tell.

#include <cstdint>
#include <vector>

#include "shell/result.hpp"

namespace shell {

// One listening TCP socket.
struct TcpListener {
    std::uint16_t port = 0;
    std::uint32_t user = 0;    // the owner's user id
    std::uint64_t socket = 0;  // the system's identity of the socket (an inode on Linux)
    bool operator==(const TcpListener&) const = default;
};

// Every listening TCP socket on `port`, IPv4 and IPv6; empty when none.
// platform: this system cannot tell.
[[nodiscard]] Result<std::vector<TcpListener>> tcp_listeners(std::uint16_t port);

// The identities (as in TcpListener::socket) of the sockets that process
// `pid` holds open. not_found: no such process, or none this user may look
// into; platform: this system cannot tell.
[[nodiscard]] Result<std::vector<std::uint64_t>> process_sockets(std::int64_t pid);

// The user this process runs as, as TcpListener::user names users.
[[nodiscard]] std::uint32_t current_user();

}  // namespace shell
