/*
 * Decides from plain facts whether web pages run in the sandbox, and which environment values
 * would stop it from starting. It reads no variable, socket or folder itself: callers pass in
 * functions that do, so a table can stand in for the system. For buses, stale_bus_variables hands
 * each variable that is set to bus_address_answers, which tests the paths bus_socket_paths splits
 * out. Folder and launch problems travel as text in the probe until choose_sandbox puts one of
 * them in its warning.
 */
#include "sandbox_policy.hpp"

#include <utility>

#include "shell/text.hpp"

namespace shell {

namespace {

// The first line of what the launcher said, without its trailing blanks.
std::string first_line(std::string_view text) {
    // Without a newline, find gives npos and substr keeps the whole text.
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t'))
        text.remove_suffix(1);
    // Counted in bytes after trimming: a line of 250 becomes its first 200 and three dots, one of
    // exactly 200 stays whole.
    constexpr std::size_t longest = 200;
    std::string line{text.substr(0, longest)};
    if (text.size() > longest) line += "...";
    return line.empty() ? "no reason given" : line;
}

}  // namespace

// The causes are tested in order and the first one found is the one reported. A default-built
// probe has no launcher, so the sandbox is enabled only after both helpers were positively found
// and no problem was recorded.
SandboxChoice choose_sandbox(const SandboxProbe& probe, std::string_view program) {
    std::string why;
    if (!probe.launcher_found) {
        why = "bwrap is not installed";
    } else if (!probe.bus_proxy_found) {
        why = "xdg-dbus-proxy is not installed";
    } else if (probe.unbindable_folder) {
        why = first_line(*probe.unbindable_folder);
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
        // The rest is cut off before the entry is looked at, so the continue below still moves on.
        // For "tcp:host=a;unix:path=/b,guid=1" the first round skips the tcp entry and the second
        // yields "/b".
        address = end == std::string_view::npos ? std::string_view{} : address.substr(end + 1);
        constexpr std::string_view unix_kind = "unix:";
        if (!entry.starts_with(unix_kind)) continue;
        entry.remove_prefix(unix_kind.size());
        while (!entry.empty()) {
            const auto comma = entry.find(',');
            const std::string_view pair = entry.substr(0, comma);
            entry = comma == std::string_view::npos ? std::string_view{} : entry.substr(comma + 1);
            constexpr std::string_view path_key = "path=";
            // Decoded only after the splitting, so an escaped comma (%2c) or semicolon (%3b) stays
            // part of the path. Pairs with other keys, such as guid or abstract, add nothing.
            if (pair.starts_with(path_key)) paths.push_back(percent_decode(pair.substr(path_key.size())));
        }
    }
    return paths;
}

bool bus_address_answers(std::string_view address, const std::function<bool(const std::string&)>& answers) {
    // An address that names no socket file passes without a call to `answers`, so a tcp or
    // abstract bus is kept.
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
        // An unset variable is not stale. The names pushed are views of the constants in
        // bus_variables, so they stay valid while the caller unsets the variables.
        if (address != nullptr && !bus_address_answers(address, answers)) stale.push_back(name);
    }
    return stale;
}

namespace {

// An empty value counts as not absolute, because its first character is the terminating null.
bool absolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

std::vector<std::string_view> relative_folder_variables(
    const std::function<const char*(std::string_view)>& value) {
    std::vector<std::string_view> relative;
    for (const auto name : folder_variables) {
        const char* path = value(name);
        if (path != nullptr && !absolute(path)) relative.push_back(name);
    }
    return relative;
}

std::optional<std::string> unbindable_folder(
    const std::function<const char*(std::string_view)>& value,
    const std::function<FolderFacts(const std::string&, bool)>& facts) {
    using Kind = FolderFacts::Kind;
    const char* home = value("HOME");
    // An absolute value wins; otherwise the default under HOME applies, so HOME=/home/u gives
    // /home/u/.cache for the cache. Without an absolute HOME there is no path to check, and the
    // folder is passed over.
    auto where = [&](std::string_view name, std::string_view fallback) -> std::optional<std::string> {
        if (const char* path = value(name); absolute(path)) return std::string(path);
        if (!absolute(home)) return std::nullopt;
        return std::string(home) + std::string(fallback);
    };
    auto said = [](std::string_view name, const std::string& path, std::string_view problem) {
        return std::string(name) + " " + path + " " + std::string(problem);
    };
    // A missing folder is no problem here; the runtime folder's check further down handles that
    // case itself.
    auto folder_problem = [](const FolderFacts& found) -> std::optional<std::string_view> {
        if (found.kind == Kind::not_folder) return "is not a folder";
        if (found.kind == Kind::unreachable) return "cannot be reached";
        return std::nullopt;
    };

    const auto cache = where("XDG_CACHE_HOME", "/.cache");
    const std::pair<std::string_view, std::optional<std::string>> homes[] = {
        {"XDG_CONFIG_HOME", where("XDG_CONFIG_HOME", "/.config")},
        {"XDG_DATA_HOME", where("XDG_DATA_HOME", "/.local/share")},
        {"XDG_CACHE_HOME", cache},
    };
    for (const auto& [name, path] : homes) {
        if (!path) continue;
        // Looks without making, so the check leaves no new configuration or data folder behind.
        if (const auto problem = folder_problem(facts(*path, false))) return said(name, *path, *problem);
    }

    const char* runtime_value = value("XDG_RUNTIME_DIR");
    const bool named = absolute(runtime_value);
    const auto runtime = named ? std::optional<std::string>(runtime_value) : cache;
    if (!runtime) return std::nullopt;
    // The message has to name the variable the path came from: when the cache folder stands in for
    // the runtime folder, it says XDG_CACHE_HOME.
    const std::string_view name = named ? "XDG_RUNTIME_DIR" : "XDG_CACHE_HOME";
    const FolderFacts found = facts(*runtime, true);
    if (const auto problem = folder_problem(found)) return said(name, *runtime, *problem);
    if (found.kind == Kind::missing) return said(name, *runtime, "is missing and cannot be made");
    // Root may write in anyone's; whoever can write in it, WebKit can use it.
    if (!found.writable)
        return said(name, *runtime, found.own ? "is not writable" : "belongs to another user");
    return std::nullopt;
}

}  // namespace shell
