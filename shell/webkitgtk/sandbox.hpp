#pragma once

#include <string>

#include "webkitgtk/sandbox_policy.hpp"

namespace shell::gtk {

// Something listens on the unix socket at `path` (a full backlog still counts):
// whether a bus WebKit would bind into the sandbox is there.
[[nodiscard]] bool socket_answers(const std::string& path);

// The folder at `path` as this user finds it, a missing one made first
// (mode 0700, with its parents) when `make`.
[[nodiscard]] FolderFacts folder_facts(const std::string& path, bool make);

}  // namespace shell::gtk
