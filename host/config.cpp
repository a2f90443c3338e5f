/*
 * Supplies the compiled-in configuration: identity, main window, content policy, page permissions
 * and the function that serves assets. make_config gathers these, except the policy text, into the
 * record given to the shell. parse_version stands apart and splits a version string into its
 * parts, refusing malformed input instead of repairing it.
 */
#include "host/config.hpp"

#include <charconv>

#include "host/serve.hpp"
#include "tavik/window_icons.hpp"

namespace tavik {
namespace {

std::optional<unsigned> parse_number(std::string_view text) {
    // "0" is accepted and "01" is not.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses overflow and leftover characters, so "3x" fails although its digits parse.
    // from_chars takes no sign for an unsigned value.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // Catches an empty text between two dots as well as a trailing dot, after which `start`
        // equals the length and the last part is empty.
        if (part.empty()) return false;
        for (const char c : part) {
            const bool ok =
                c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<SemanticVersion> parse_version(std::string_view text) {
    SemanticVersion version;
    // The build part is cut off first because it may itself contain a dash. "1.2.3-rc.1+b-7" gives
    // build "b-7", then pre-release "rc.1", then 1, 2 and 3; looking for the dash first would
    // misread "1.2.3+b-7".
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        if (!valid_identifiers(text.substr(plus + 1))) return std::nullopt;
        version.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        if (!valid_identifiers(text.substr(dash + 1))) return std::nullopt;
        version.pre_release = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
    }
    const std::size_t first = text.find('.');
    // A missing first dot is carried over as npos, so one test covers both. A third dot ends up in
    // the patch text, where parse_number refuses it.
    const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto major = parse_number(text.substr(0, first));
    const auto minor = parse_number(text.substr(first + 1, second - first - 1));
    const auto patch = parse_number(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

shell::Identity product_identity() {
    return {
        .product_name = std::string(ProductIdentity::product_name),
        .package_name = std::string(ProductIdentity::package_name),
        .version = std::string(ProductIdentity::version),
        .identifier = std::string(ProductIdentity::identifier),
        .shell_extension = std::string(ProductIdentity::shell_extension),
    };
}

shell::WindowOptions main_window_settings() {
    shell::WindowOptions options;
    // This label has to match the window name in grant_table, or the page loses its window
    // controls.
    options.label = "main";
    options.page = "index.html";
    options.title = std::string(ProductIdentity::product_name);
    options.size = {1100, 700};
    options.min_size = shell::Size{760, 480};
    options.max_size = std::nullopt;
    options.position = std::nullopt;
    options.center = true;
    // The page draws its own title bar, controls and edges.
    options.decorations = false;
    options.shadow = false;
    options.transparent = false;
    // The paper theme's page colour, shown until the page paints.
    options.background = {0xdc, 0xd6, 0xc6, 255};
    options.resizable = true;
    options.maximizable = true;
    options.minimizable = true;
    options.closable = true;
    options.visible = true;
    options.focused = true;
    options.focusable = true;
    options.always_on_top = false;
    options.skip_taskbar = false;
    options.create_at_startup = true;
    for (const WindowIcon& icon : window_icons()) options.icons.emplace_back(icon.png);
    return options;
}

std::string content_security_policy() {
    std::string policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:; "
        "connect-src";
    // Endpoints are appended to the open connect-src directive, so it must stay last in the text
    // above. dev_content_security_policy relies on the same order when it appends its own sources.
    // With no endpoints the directive is left without sources, which permits no connections.
    for (const std::string& endpoint : shell::command_endpoints()) {
        policy += ' ';
        policy += endpoint;
    }
    return policy;
}

// The circle's page may exchange events and be dragged. The main page gets the operations its
// self-drawn title bar needs, and no event access.
shell::GrantTable grant_table() {
    using enum shell::Operation;
    return {
        {.identifier = "circle-window",
         .windows = {"circle"},
         .operations = {emit, listen, unlisten, start_dragging}},
        {.identifier = "main-window",
         .windows = {"main"},
         .operations = {close, minimize, start_dragging, toggle_maximize}},
    };
}

// The automation, page origin and page check fields keep their defaults here; build_context in
// host/app.cpp fills them in from the run options.
shell::Config make_config() {
    return {
        .identity = product_identity(),
        .windows = {main_window_settings()},
        .grants = grant_table(),
        .serve = [](std::string_view path) { return serve_streamed(path); },
    };
}

}  // namespace tavik
