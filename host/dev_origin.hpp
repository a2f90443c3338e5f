#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik {

// The development build's page origin: the dev server on the loopback
// interface at `port` (a decimal port number, 1 to 65535, no leading zero).
[[nodiscard]] std::optional<std::string> dev_server_origin(std::string_view port);

}  // namespace tavik
