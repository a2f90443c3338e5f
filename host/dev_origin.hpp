#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace tavik {

// The development build's page origin: the dev server on the loopback
// interface at `port` (a decimal port number, 1 to 65535, no leading zero).
[[nodiscard]] std::optional<std::string> dev_server_origin(std::string_view port);

// The shipped policy, `shipped` (without its script-src), adapted to the dev
// server: 'self' becomes that origin, scripts come from it or carry the run's
// nonce, and connections may also go to it and its hot-reload WebSocket.
[[nodiscard]] std::string dev_content_security_policy(std::string_view shipped, std::uint16_t port,
                                                      std::string_view nonce);

// Whether the pages at `port` come from the server that scripts/dev started:
// something listens there, and every listening socket on that port belongs to
// process `server_pid`, run by `uid`. Anybody else's server is refused.
[[nodiscard]] shell::Result<void> check_dev_server(std::uint16_t port, std::int64_t server_pid,
                                                   std::uint32_t uid);

}  // namespace tavik
