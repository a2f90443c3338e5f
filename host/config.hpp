#pragma once

// Everything the host knows about the product before a window opens. All of
// it is compiled in and never changes while the program runs.

#include <optional>
#include <string>
#include <string_view>

#include "shell/config.hpp"
#include "shell/window.hpp"
#include "tavik/contract.hpp"

namespace tavik {

struct ProductIdentity {
    static constexpr std::string_view product_name = "Tavik";
    static constexpr std::string_view package_name = "tavik";
    // The CMake project's version, through the contract header.
    static constexpr std::string_view version = contract::version;
    static constexpr std::string_view identifier = "dev.orvane.tavik";
    // Named once, by the build, beside the extension it names.
    static constexpr std::string_view shell_extension = TAVIK_EXTENSION_UUID;
    static constexpr std::string_view authors = "";
    static constexpr std::string_view description = "";
};

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    std::string pre_release;
    std::string build;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD]; numbers without leading zeros.
[[nodiscard]] std::optional<SemanticVersion> parse_version(std::string_view text);

[[nodiscard]] shell::Identity product_identity();

// MainWindowSettings: the one window declared up front, "main".
[[nodiscard]] shell::WindowOptions main_window_settings();

// ContentSecurityPolicy: the policy of every page before the script hashes
// are added; connect-src names the shell's command endpoint only.
[[nodiscard]] std::string content_security_policy();

// GrantTable: what pages of each window may ask of the shell.
[[nodiscard]] shell::GrantTable grant_table();

// The whole record handed to the shell; serves the built-in assets.
[[nodiscard]] shell::Config make_config();

}  // namespace tavik
