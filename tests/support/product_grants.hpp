#pragma once

// The product's grant table as the tests know it, one grant per window: what
// the shell's own tests check pages against, independent of host/.
#include "shell/config.hpp"

namespace tavik::test {

inline shell::GrantTable product_grants() {
    using shell::Operation;
    return {
        {"circle-window",
         {"circle"},
         {Operation::emit, Operation::listen, Operation::unlisten, Operation::start_dragging}},
        {"main-window",
         {"main"},
         {Operation::close, Operation::minimize, Operation::start_dragging, Operation::toggle_maximize}},
    };
}

}  // namespace tavik::test
