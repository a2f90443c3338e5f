#include "shell/page_world.hpp"

#include <nlohmann/json.hpp>

#include "shell/page_protocol.hpp"
#include "shell_scripts/page_world_js.hpp"
#include "shell_scripts/utf8_length_js.hpp"

namespace shell {

namespace {

void fill(std::string& source, std::string_view marker, std::string_view value) {
    source.replace(source.find(marker), marker.size(), value);
}

}  // namespace

// The API is defined before any page script runs. Calls and answers cross to
// the bridge as DOM events carrying JSON strings: strings are the one kind of
// event detail both worlds read alike.
std::string page_world_script(std::string_view label, std::string_view origin) {
    std::string source{scripts::page_world_js};
    fill(source, "__OV_ORIGIN__", nlohmann::json(std::string(origin)).dump());
    fill(source, "__OV_LABEL__", nlohmann::json(std::string(label)).dump());
    fill(source, "__OV_MAX_CALL__", std::to_string(max_page_call_bytes));
    fill(source, "__OV_MAX_EVENT__", std::to_string(max_event_name_bytes));
    fill(source, "__OV_UTF8_LENGTH__", scripts::utf8_length_js);
    return source;
}

std::string_view utf8_length_script() { return scripts::utf8_length_js; }

}  // namespace shell
