#include "trace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace shell::trace {

namespace {

constexpr const char* variable = "OV_SHELL_TRACE_FD";

Descriptor describe(int fd) {
    Descriptor d;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return d;
    d.open = true;
    struct stat st {};
    d.stream = ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    const int access = flags & O_ACCMODE;
    d.writable = access == O_WRONLY || access == O_RDWR;
    return d;
}

int open_trace() {
    const char* value = std::getenv(variable);
    if (value == nullptr) return -1;
    const int parsed = parse_fd(value);
    const int fd = parsed < 0 ? -1 : trace_fd(value, describe(parsed));
    ::unsetenv(variable);
    if (fd < 0) return -1;
    // Web processes and the bus proxy must not hold it; a full pipe drops lines.
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

int the_fd() {
    static std::once_flag once;
    static int fd = -1;
    std::call_once(once, [] { fd = open_trace(); });
    return fd;
}

// Read before main runs, so that later threads never race the environment;
// the first line says when the program was loaded and linked.
[[maybe_unused]] const bool loaded = (mark("loaded"), true);

}  // namespace

int parse_fd(const char* value) {
    if (value == nullptr || *value == '\0') return -1;
    int fd = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || c - value >= 4) return -1;
        fd = fd * 10 + (*c - '0');
    }
    return fd;
}

int trace_fd(const char* value, const Descriptor& descriptor) {
    const int fd = parse_fd(value);
    // Standard input, output and error are the program's own.
    if (fd <= STDERR_FILENO) return -1;
    if (!descriptor.open || !descriptor.stream || !descriptor.writable) return -1;
    return fd;
}

void mark(std::string_view phase) { mark(phase, {}); }

void mark(std::string_view phase, std::string_view label) {
    const int fd = the_fd();
    if (fd < 0) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::string line = "trace ";
    line += phase;
    if (!label.empty()) {
        line += ':';
        line += label;
    }
    line += ' ';
    line += std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    line += '\n';
    // One write under PIPE_BUF: lines from several threads never interleave.
    if (line.size() < 512) (void)!::write(fd, line.data(), line.size());
}

}  // namespace shell::trace
