/*
 * Decodes percent escapes and prints doubles as plain decimals, independent of the locale.
 */
#include "shell/text.hpp"

#include <array>
#include <charconv>

namespace shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Malformed or cut-off escapes are copied as they stand. Output is not decoded again:
        // "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string decimal(double value) {
    // The longest fixed form of a double (DBL_MAX) has 309 digits.
    std::array<char, 400> text{};
    // With no precision given, this writes the shortest digits that read back as the same value:
    // 0.1 gives "0.1", and 1e21 gives 22 digits with no exponent.
    const auto written =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return {text.data(), written.ptr};
}

}  // namespace shell
