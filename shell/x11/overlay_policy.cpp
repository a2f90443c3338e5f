#include "overlay_policy.hpp"

namespace shell::overlay {

bool should_raise(const SiblingEvent& event, bool overlay_shown) {
    if (!overlay_shown || event.ours || (event.override_redirect && !event.holds_client)) return false;
    return event.change == SiblingChange::mapped || event.change == SiblingChange::configured;
}

}  // namespace shell::overlay
