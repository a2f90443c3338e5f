#pragma once

#include <string>

namespace shell::gtk {

// Something listens on the unix socket at `path` (a full backlog still counts):
// whether a bus WebKit would bind into the sandbox is there.
[[nodiscard]] bool socket_answers(const std::string& path);

}  // namespace shell::gtk
