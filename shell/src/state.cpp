/*
 * Keeps one shared value per type behind a mutex: the first registered stays, and looking up an
 * unknown type gives null.
 */
#include "shell/state.hpp"

namespace shell {

bool StateRegistry::manage_any(std::type_index type, const std::shared_ptr<void>& value) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(type, value).second;
}

std::shared_ptr<void> StateRegistry::get_any(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto found = states_.find(type);
    return found == states_.end() ? nullptr : found->second;
}

}  // namespace shell
