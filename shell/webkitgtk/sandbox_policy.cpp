#include "sandbox_policy.hpp"

#include "shell/text.hpp"

namespace shell {

namespace {

// The first line of what the launcher said, without its trailing blanks.
std::string first_line(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t'))
        text.remove_suffix(1);
    constexpr std::size_t longest = 200;
    std::string line{text.substr(0, longest)};
    if (text.size() > longest) line += "...";
    return line.empty() ? "no reason given" : line;
}

}  // namespace

SandboxChoice choose_sandbox(const SandboxProbe& probe, std::string_view program) {
    std::string why;
    if (!probe.launcher_found) {
        why = "bwrap is not installed";
    } else if (!probe.bus_proxy_found) {
        why = "xdg-dbus-proxy is not installed";
    } else if (probe.dead_accessibility_bus) {
        why = "the accessibility bus of this session does not answer at " +
              first_line(*probe.dead_accessibility_bus);
    } else if (probe.launcher_failure) {
        why = "bwrap cannot start it here: " + first_line(*probe.launcher_failure);
    } else {
        return {true, {}};
    }
    return {false, std::string(program) + ": web pages run without the process sandbox (" + why + ")"};
}

std::vector<std::string> bus_socket_paths(std::string_view address) {
    std::vector<std::string> paths;
    while (!address.empty()) {
        const auto end = address.find(';');
        std::string_view entry = address.substr(0, end);
        address = end == std::string_view::npos ? std::string_view{} : address.substr(end + 1);
        constexpr std::string_view unix_kind = "unix:";
        if (!entry.starts_with(unix_kind)) continue;
        entry.remove_prefix(unix_kind.size());
        while (!entry.empty()) {
            const auto comma = entry.find(',');
            const std::string_view pair = entry.substr(0, comma);
            entry = comma == std::string_view::npos ? std::string_view{} : entry.substr(comma + 1);
            constexpr std::string_view path_key = "path=";
            if (pair.starts_with(path_key)) paths.push_back(percent_decode(pair.substr(path_key.size())));
        }
    }
    return paths;
}

bool bus_address_answers(std::string_view address, const std::function<bool(const std::string&)>& answers) {
    for (const auto& path : bus_socket_paths(address)) {
        if (!answers(path)) return false;
    }
    return true;
}

std::vector<std::string_view> stale_bus_variables(const std::function<const char*(std::string_view)>& value,
                                                  const std::function<bool(const std::string&)>& answers) {
    std::vector<std::string_view> stale;
    for (const auto name : bus_variables) {
        const char* address = value(name);
        if (address != nullptr && !bus_address_answers(address, answers)) stale.push_back(name);
    }
    return stale;
}

}  // namespace shell
