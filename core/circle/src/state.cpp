/*
 * Builds the state payload by hand, which fixes the member order and leaves out all spaces.
 */
#include "orvane_core/circle/state.hpp"

namespace orvane_core::circle {

std::string to_json(const CircleState& state) {
    std::string text = R"({"called":)";
    text += state.called ? "true" : "false";
    text += R"(,"open":)";
    text += state.open ? "true" : "false";
    text += '}';
    return text;
}

}  // namespace orvane_core::circle
