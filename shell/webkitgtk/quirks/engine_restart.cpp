// Quirk: the app starts itself again after WebKit's fatal launch errors.
//
// Where: WebKitGTK (seen in 2.50) when a web process dies before it has sent
// its pid ("readPIDFromPeer: Unexpected short read"), or when the sandbox's
// D-Bus proxy fails to launch.
//
// Why: WebKit then ends the whole UI process with a fatal GLib error (SIGTRAP,
// no window left), and nothing in the API lets the embedder refuse that. So
// the process starts itself once more: same pid (the window manager, the
// single-instance socket and whoever waits on us keep working), with every
// descriptor closed so the old windows and web processes go; without the
// sandbox in the second case, and when a restarted run meets either again.
// Which messages: restart_after_engine_error.
//
// Proven by: RestartAfterEngineError in tests/shell/recovery_test.cpp, and 'a
// replacement web process killed at once' in tests/e2e/recovery.test.mjs.
//
// Remove when: WebKit reports these as a failed web process launch
// (web-process-terminated) instead of ending the application.
#include "webkitgtk/quirks/engine_restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace shell::gtk {

namespace {

// Set by the process for its own restart and read once at start. Whoever can
// set it already controls our environment, so it gives nothing away: it
// only stops a second restart, or turns the sandbox off as
// WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS would.
constexpr const char* restart_variable = "OV_SHELL_RESTARTED";

std::optional<EngineRestart> this_start;
std::vector<std::string> arguments;
// WebKit may end the process from any of its threads.
std::atomic<bool> armed = false;

const char* field(const GLogField* fields, gsize count, const char* key) {
    for (gsize i = 0; i < count; ++i) {
        if (std::string_view(fields[i].key) == key && fields[i].length < 0)
            return static_cast<const char*>(fields[i].value);
    }
    return nullptr;
}

[[noreturn]] void start_again(EngineRestart kind, std::string_view message) {
    const std::string first{message.substr(0, std::min(message.find('\n'), std::size_t{200}))};
    const char* program = g_get_prgname();
    std::fprintf(stderr, "%s: the web engine stopped (%s); starting again%s\n", program ? program : "shell",
                 first.c_str(), kind == EngineRestart::without_sandbox ? " without the process sandbox" : "");
    std::fflush(stderr);
    setenv(restart_variable, kind == EngineRestart::without_sandbox ? "without-sandbox" : "again", 1);
    // Nothing of this run may outlive it: the X connection (its windows),
    // the web processes' sockets, the single-instance lock.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // Kernels before 5.11: mark each open descriptor by hand.
        if (DIR* open = opendir("/proc/self/fd"); open != nullptr) {
            while (const dirent* entry = readdir(open)) {
                const int fd = std::atoi(entry->d_name);
                if (fd > 2 && fd != dirfd(open)) fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
            closedir(open);
        }
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "%s: cannot start again\n", program ? program : "shell");
    std::abort();
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if ((level & G_LOG_LEVEL_ERROR) != 0 && armed.load()) {
        const char* message = field(fields, count, "MESSAGE");
        const auto kind = message != nullptr ? restart_after_engine_error(message, this_start) : std::nullopt;
        if (kind && armed.exchange(false)) start_again(*kind, message);
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

// The earlier run's helpers (bwrap, the network process) are still our
// children and end once their sockets close; they are reaped as they do
// rather than left as zombies. Nothing of this run has been started yet.
void reap_earlier_children() {
    DIR* all = opendir("/proc");
    if (all == nullptr) return;
    const std::string own = std::to_string(getpid());
    while (const dirent* entry = readdir(all)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + name + "/stat");
        const std::string line{std::istreambuf_iterator<char>(stat), {}};
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size()) continue;
        const auto ppid_start = line.find(' ', close + 3);
        if (ppid_start == std::string::npos) continue;
        const std::string ppid = line.substr(ppid_start + 1, line.find(' ', ppid_start + 1) - ppid_start - 1);
        if (ppid == own)
            g_child_watch_add(
                std::stoi(name), [](GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }, nullptr);
    }
    closedir(all);
}

}  // namespace

void restart_on_engine_abort() {
    if (const char* marker = g_getenv(restart_variable); marker != nullptr) {
        this_start = std::string_view(marker) == "without-sandbox" ? EngineRestart::without_sandbox
                                                                   : EngineRestart::again;
        g_unsetenv(restart_variable);
        reap_earlier_children();
    }
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(cmdline), {}};
    for (std::size_t start = 0; start < all.size();) {
        const auto end = all.find('\0', start);
        arguments.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A run without the sandbox that meets the same end stops.
    armed.store(this_start != EngineRestart::without_sandbox && !arguments.empty());
    g_log_set_writer_func(write_log, nullptr, nullptr);
}

std::optional<EngineRestart> engine_restart_reason() { return this_start; }

}  // namespace shell::gtk
