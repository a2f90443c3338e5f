// The circle.json reader: whatever the file holds, a point it accepts is
// written back in the exact form and reads back the same.
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "orvane_core/circle/placement.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane_core::circle;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto point = parse_placement(text);
    if (!point) return 0;
    tavik::fuzz::check(text.find('\0') == std::string_view::npos, "accepted a text with a NUL");
    tavik::fuzz::check(!text.starts_with("\xEF\xBB\xBF"), "accepted a byte order mark");
    const std::string written = format_placement(*point);
    tavik::fuzz::check(parse_placement(written) == point, "the written form reads back differently");
    return 0;
}
