// The start-up trace's switch, and what a program started with it writes.
#include "linux/trace.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using shell::trace::Descriptor;
using shell::trace::trace_fd;

// All three flags set, so in the cases that use it the text of the variable alone decides.
constexpr Descriptor write_pipe{true, true, true};

TEST(TraceSwitch, NamesOnlyAnInheritedWritableStream) {
    struct Case {
        const char* value = nullptr;
        Descriptor descriptor;
        int fd = -1;
    };
    // The whole text has to be a plain decimal number: a trailing space or a 0x prefix refuses it.
    // -1 means no trace.
    const Case cases[] = {
        {nullptr, write_pipe, -1},
        {"", write_pipe, -1},
        {"3", write_pipe, 3},
        {"1017", write_pipe, 1017},
        // Standard streams belong to the program.
        {"0", write_pipe, -1},
        {"1", write_pipe, -1},
        {"2", write_pipe, -1},
        {"-3", write_pipe, -1},
        {"3 ", write_pipe, -1},
        {"0x3", write_pipe, -1},
        {"10000", write_pipe, -1},
        {"/tmp/trace", write_pipe, -1},
        // A file, a terminal or a closed number is never written into.
        {"3", {true, false, true}, -1},
        {"3", {true, true, false}, -1},
        {"3", {false, false, false}, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trace_fd(c.value, c.descriptor), c.fd) << (c.value ? c.value : "(unset)");
    }
}

// Nanoseconds on the monotonic clock, which all processes of the system share, so the child's
// times can be compared with the parent's.
long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Set by main before any test runs. execl does not search PATH, so the program has to be started
// by a path.
const char* self_path;

// Runs this program as a traced child with the variable naming `fd`; returns
// what the child said on its standard output.
std::string run_child(int fd, int closed_in_child = -1) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // Closes only the child's copy; the parent's descriptor stays open.
        if (closed_in_child >= 0) close(closed_in_child);
        const std::string value = std::to_string(fd);
        setenv("OV_SHELL_TRACE_FD", value.c_str(), 1);
        // The number is passed as an argument too, because the child expects the variable to be
        // gone by the time it looks.
        execl(self_path, self_path, "--trace-child", value.c_str(), nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and buffered output copied
        // from the parent, and 127 fails the status check below.
        _exit(127);
    }
    // While the parent holds a write end, the read loop below would never see the end of the
    // stream.
    close(out[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return said;
}

// Reads to the end of the stream, so the caller must first close its own copy of the write end or
// this blocks.
std::string drain(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

TEST(TraceOutput, EachPhaseArrivesInOrderAndNoChildInheritsIt) {
    // The bench's end is a pipe or, from Node, a socket.
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        int trace[2];
        ASSERT_EQ(socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, trace) : pipe(trace), 0);
        // Taken around the child's whole life, so each of its times must fall between the two.
        const long long before = monotonic_ns();
        const std::string said = run_child(trace[1]);
        const long long after = monotonic_ns();
        close(trace[1]);
        const std::string lines = drain(trace[0]);
        close(trace[0]);

        EXPECT_EQ(said, "variable gone, close-on-exec\n");
        std::istringstream in(lines);
        std::vector<std::string> phases;
        std::vector<long long> times;
        // Each record is three words: "trace", the phase and its time.
        for (std::string word, phase; in >> word >> phase;) {
            EXPECT_EQ(word, "trace");
            long long at = 0;
            in >> at;
            phases.push_back(phase);
            times.push_back(at);
        }
        EXPECT_EQ(phases, (std::vector<std::string>{"loaded", "first", "view:main"}));
        // Stops here on a wrong count, since the lines below index three times.
        ASSERT_EQ(times.size(), 3u);
        EXPECT_LE(before, times[0]);
        EXPECT_LE(times[0], times[1]);
        EXPECT_LE(times[1], times[2]);
        EXPECT_LE(times[2], after);
    }
}

TEST(TraceOutput, AFileNamedByTheVariableIsLeftUntouched) {
    char name[] = "/tmp/trace-test-XXXXXX";
    const int file = mkstemp(name);
    ASSERT_GE(file, 0);
    // The open descriptor keeps the file alive, and it vanishes on close even if a check fails.
    unlink(name);
    EXPECT_EQ(run_child(file), "variable gone\n");
    EXPECT_EQ(lseek(file, 0, SEEK_END), 0);
    close(file);
}

TEST(TraceOutput, ADescriptorTheProgramDoesNotHoldIsIgnored) {
    int trace[2];
    ASSERT_EQ(pipe(trace), 0);
    // The parent still holds the write end while the child runs, so anything written to the pipe
    // would show up in drain().
    EXPECT_EQ(run_child(trace[1], trace[1]), "variable gone\n");
    close(trace[1]);
    EXPECT_EQ(drain(trace[0]), "");
    close(trace[0]);
}

// The traced program: two phases, then what it sees of the switch.
int trace_child(int fd) {
    shell::trace::mark("first");
    shell::trace::mark("view", "main");
    std::string said = std::getenv("OV_SHELL_TRACE_FD") == nullptr ? "variable gone" : "variable kept";
    // A descriptor the trace took is kept from the children; any other is left as it was.
    const int flags = fcntl(fd, F_GETFD);
    // F_GETFD gives -1 for a closed descriptor, which has to be ruled out first because -1 has
    // every bit set.
    if (flags >= 0 && (flags & FD_CLOEXEC) != 0) said += ", close-on-exec";
    std::printf("%s\n", said.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    self_path = argv[0];
    // Must come before the tests are started, or the child would run them and fork children of its
    // own.
    if (argc == 3 && std::strcmp(argv[1], "--trace-child") == 0) return trace_child(std::atoi(argv[2]));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
