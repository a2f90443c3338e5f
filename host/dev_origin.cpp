#include "host/dev_origin.hpp"

#include <charconv>

namespace tavik {

std::optional<std::string> dev_server_origin(std::string_view port) {
    if (port.empty() || port.front() == '0' || port.size() > 5) return std::nullopt;
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc{} || end != port.data() + port.size() || number > 65535) return std::nullopt;
    return "http://127.0.0.1:" + std::string(port) + "/";
}

}  // namespace tavik
