#pragma once

#include <string>
#include <string_view>

namespace shell {

// "%41" becomes "A"; a '%' not followed by two hex digits stays as it is.
// Request paths and D-Bus address values escape their bytes this same way.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace shell
