// Windows lists listening sockets with their owning process
// (GetExtendedTcpTable), but has no identity of a socket that a process
// could be asked about: the dev build's check has nothing to compare here.
#include "shell/listeners.hpp"

namespace shell {

Result<std::vector<TcpListener>> tcp_listeners(std::uint16_t /*port*/) {
    return fail(ErrorKind::platform, "listening sockets are not looked into on Windows");
}

Result<std::vector<std::uint64_t>> process_sockets(std::int64_t /*pid*/) {
    return fail(ErrorKind::platform, "a process's sockets are not looked into on Windows");
}

// No listener is ever told, so no user is ever compared.
std::uint32_t current_user() { return 0; }

}  // namespace shell
