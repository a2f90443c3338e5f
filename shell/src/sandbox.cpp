/*
 * Decides whether web pages get the process sandbox and, if not, builds the one-line warning that
 * says why.
 */
#include "shell/sandbox.hpp"

namespace shell {

namespace {

// The first line of what the launcher said, without its trailing blanks.
std::string first_line(std::string_view text) {
    // Without a newline, `find` gives npos and the whole text is kept.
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
    // The first obstacle found is the one reported, so a launcher failure is mentioned only when
    // both programs are present.
    if (!probe.launcher_found) {
        why = "bwrap is not installed";
    } else if (!probe.bus_proxy_found) {
        why = "xdg-dbus-proxy is not installed";
    } else if (probe.launcher_failure) {
        why = "bwrap cannot start it here: " + first_line(*probe.launcher_failure);
    } else {
        return {true, {}};
    }
    return {false, std::string(program) + ": web pages run without the process sandbox (" + why + ")"};
}

}  // namespace shell
