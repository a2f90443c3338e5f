/*
 * Collects facts about sockets and folders from the system, and turns the result of a sandbox
 * trial into the web context's setting. start_web_sandbox_trial comes first, and the trial it
 * returns is handed to choose_web_sandbox, which waits for its answer before it sets the flag. A
 * null trial carries a decision of its own: the sandbox stays off and nothing more is printed.
 */
#include "webkitgtk/sandbox.hpp"

#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "gtk/backend.hpp"
#include "linux/trace.hpp"
#include "webkitgtk/quirks/engine_restart.hpp"
#include "webkitgtk/quirks/sandbox_trial.hpp"
#include "webkitgtk/sandbox_policy.hpp"

namespace shell::gtk {

bool socket_answers(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below takes the terminating null too, so with Linux's 108-byte sun_path the longest
    // path accepted has 107 bytes.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Worked out before close, which may overwrite errno. The socket is non-blocking, so a full
    // backlog gives EAGAIN at once instead of holding up the start.
    const bool answers = connected == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return answers;
}

FolderFacts folder_facts(const std::string& path, bool make) {
    using Kind = FolderFacts::Kind;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOTDIR) return {Kind::not_folder};
        if (errno != ENOENT) return {Kind::unreachable};
        // The second stat fills info for the checks below, since the first one failed and left
        // nothing to read.
        if (!make || g_mkdir_with_parents(path.c_str(), 0700) != 0 || ::stat(path.c_str(), &info) != 0)
            return {Kind::missing};
    }
    if (!S_ISDIR(info.st_mode)) return {Kind::not_folder};
    return {Kind::directory, info.st_uid == ::geteuid(), ::access(path.c_str(), W_OK | X_OK) == 0};
}

std::unique_ptr<SandboxTrial> start_web_sandbox_trial() {
    // The line about the restart already said the sandbox is off.
    if (const auto forced = engine_restart_reason(); forced && *forced == EngineRestart::without_sandbox)
        return nullptr;
    return SandboxTrial::start();
}

void choose_web_sandbox(GtkApp& app, std::unique_ptr<SandboxTrial> trial) {
    if (!trial) {
        webkit_web_context_set_sandbox_enabled(app.web_context(), FALSE);
        return;
    }
    const SandboxChoice choice = choose_sandbox(trial->finish(), app.config().identity.package_name);
    trace::mark("sandbox-trial");
    if (!choice.enabled) {
        std::cerr << choice.warning << std::endl;
    } else if (geteuid() == 0) {
        // bwrap keeps every capability for uid 0 inside the sandbox (a normal
        // user's web processes get none); said, not refused.
        std::cerr << app.config().identity.package_name
                  << ": running as root: the web processes keep root's capabilities inside their sandbox"
                  << std::endl;
    }
    webkit_web_context_set_sandbox_enabled(app.web_context(), choice.enabled ? TRUE : FALSE);
}

}  // namespace shell::gtk
