#pragma once

#include <string>
#include <string_view>

namespace shell {

// The page-world script: the frozen `__OV_SHELL__` API every page of the
// application's origin gets before its own scripts (page-api.md). DOM-only
// JavaScript, kept in src/page_world.js; it talks to the backend's bridge
// through DOM events, so any engine with an isolated world can carry it.
// Runs only on a page of `origin` (no trailing "/").
[[nodiscard]] std::string page_world_script(std::string_view label, std::string_view origin);

// A JavaScript function expression giving a string's length in UTF-8 bytes
// as an engine encodes it for the host (a lone surrogate is 3 bytes), for
// the page world and the backend's bridge alike (src/utf8_length.js).
[[nodiscard]] std::string_view utf8_length_script();

}  // namespace shell
