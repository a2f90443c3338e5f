#include <algorithm>
#include <array>
#include <utility>

#include "shell/config.hpp"

namespace shell {

namespace {

constexpr std::array<std::pair<Operation, std::string_view>, 8> operation_names{{
    {Operation::emit, "emit"},
    {Operation::listen, "listen"},
    {Operation::unlisten, "unlisten"},
    {Operation::close, "close"},
    {Operation::minimize, "minimize"},
    {Operation::start_dragging, "start_dragging"},
    {Operation::toggle_maximize, "toggle_maximize"},
    {Operation::internal_toggle_maximize, "internal_toggle_maximize"},
}};

}  // namespace

bool grant_allows(const GrantTable& table, Operation operation, std::string_view label, bool local_origin) {
    // Remote pages never get anything, whatever a grant says.
    if (!local_origin) return false;
    return std::ranges::any_of(table, [&](const Grant& grant) {
        return std::ranges::find(grant.windows, label) != grant.windows.end() &&
               std::ranges::find(grant.operations, operation) != grant.operations.end();
    });
}

std::optional<Operation> operation_from_name(std::string_view name) {
    for (const auto& [operation, spelled] : operation_names) {
        if (spelled == name) return operation;
    }
    return std::nullopt;
}

std::string_view operation_name(Operation operation) {
    for (const auto& [candidate, spelled] : operation_names) {
        if (candidate == operation) return spelled;
    }
    return "unknown";
}

std::vector<std::string> command_endpoints() {
    // Pages talk to the host over a script-message channel, never over the
    // network. No http address: a loopback name reaches whatever listens there.
    return {"ipc://localhost", "ipc://command"};
}

}  // namespace shell
