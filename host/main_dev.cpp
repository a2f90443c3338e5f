// The development build: pages come from the UI's dev server on the loopback
// interface (scripts/dev), so changes show at once through hot module
// replacement. It shows only the pages of the server that scripts/dev started,
// under the shipped policy adapted to that server. Never shipped.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/app.hpp"
#include "host/config.hpp"
#include "host/dev_origin.hpp"
#include "shell/listeners.hpp"

namespace {

[[noreturn]] void refuse(const std::string& why) {
    std::fprintf(stderr, "tavik-dev: %s\n", why.c_str());
    std::exit(2);
}

std::string_view variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view port_text =
        variable("TAVIK_DEV_PORT").empty() ? "1420" : variable("TAVIK_DEV_PORT");
    auto origin = tavik::dev_server_origin(port_text);
    if (!origin)
        refuse("TAVIK_DEV_PORT is not a port number (1 to 65535): \"" + std::string(port_text) + "\"");
    unsigned port = 0;
    std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);

    // The nonce of this run's inline scripts, drawn by scripts/dev.
    const std::string_view nonce = variable("TAVIK_DEV_NONCE");
    if (nonce.size() < 16 ||
        nonce.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
            std::string_view::npos)
        refuse("TAVIK_DEV_NONCE is missing or not base64 of 12 bytes or more: start it with scripts/dev");
    const std::string policy = tavik::dev_content_security_policy(tavik::content_security_policy(),
                                                                  static_cast<std::uint16_t>(port), nonce);
    // scripts/dev hands the dev server this policy, so both sides hold the same one.
    if (argc == 2 && std::string_view(argv[1]) == "--print-policy") {
        std::printf("%s\n", policy.c_str());
        return 0;
    }
    if (argc > 1) refuse("takes no arguments (but --print-policy)");

    int server = 0;
    const std::string_view pid_text = variable("TAVIK_DEV_SERVER_PID");
    if (std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), server).ec != std::errc{} ||
        server <= 1)
        refuse("TAVIK_DEV_SERVER_PID does not name the dev server's process: start it with scripts/dev");
    auto check = [port = static_cast<std::uint16_t>(port), server, uid = shell::current_user()] {
        return tavik::check_dev_server(port, server, uid);
    };
    if (auto ours = check(); !ours)
        refuse("will not show pages from 127.0.0.1:" + std::string(port_text) + ": " + ours.error().message);

    tavik::run({.page_origin = std::move(*origin),
                .check_page = [check, policy](std::string_view served) -> shell::Result<void> {
                    if (served != policy)
                        return shell::fail(shell::ErrorKind::refused,
                                           "its Content-Security-Policy is not this run's");
                    return check();
                }});
}
