/*
 * Erases each object to shared_ptr<void> under its std::type_index, so one map holds unrelated
 * types and get can restore the pointer type.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace shell {

// Shared objects keyed by type; the first registration of a type wins.
class StateRegistry {
public:
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return manage_any(std::type_index(typeid(T)), std::move(value));
    }

    template <class T>
    [[nodiscard]] std::shared_ptr<T> get() const {
        // The key is the exact static type: an object managed as Derived is not found as Base.
        return std::static_pointer_cast<T>(get_any(std::type_index(typeid(T))));
    }

private:
    bool manage_any(std::type_index type, const std::shared_ptr<void>& value);
    [[nodiscard]] std::shared_ptr<void> get_any(std::type_index type) const;

    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace shell
