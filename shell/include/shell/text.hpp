#pragma once

#include <string>
#include <string_view>

namespace shell {

// "%41" becomes "A"; a '%' not followed by two hex digits stays as it is.
// Request paths and D-Bus address values escape their bytes this same way.
[[nodiscard]] std::string percent_decode(std::string_view text);

// `value` with a '.' whatever the locale, for text other programs parse (CSS,
// JSON, D-Bus): std::to_string and printf follow LC_NUMERIC, which GTK sets
// from the environment ("0,500000" under de_DE). Fixed notation, the fewest
// digits that read back as the same double.
[[nodiscard]] std::string decimal(double value);

}  // namespace shell
