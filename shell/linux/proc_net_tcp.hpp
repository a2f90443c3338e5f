#pragma once

#include <string_view>
#include <vector>

#include "shell/listeners.hpp"

namespace shell::proc {

// The listening sockets in the text of /proc/net/tcp or /proc/net/tcp6.
[[nodiscard]] std::vector<TcpListener> parse_tcp_table(std::string_view table);

}  // namespace shell::proc
