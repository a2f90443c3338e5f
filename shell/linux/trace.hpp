#pragma once

// A start-up trace for the bench: one line per phase, "trace <phase>
// <CLOCK_MONOTONIC ns>", written to the descriptor named by OV_SHELL_TRACE_FD.
// Off unless that variable names an inherited pipe or socket open for
// writing (never a file); it is read once, as the program loads, and taken
// out of the environment, and the descriptor is closed on exec, so no child
// inherits either. Nothing is read, no path is opened, and a full pipe drops
// the line rather than block. Any thread.

#include <string_view>

namespace shell::trace {

void mark(std::string_view phase);
// "<phase>:<label>", for the phases each window passes.
void mark(std::string_view phase, std::string_view label);

// The descriptor the trace writes to, given the variable's value and what
// the descriptor is (-1: no trace). Pure, for the tests.
struct Descriptor {
    bool open = false;
    bool stream = false;  // a pipe or a socket
    bool writable = false;
};
[[nodiscard]] int trace_fd(const char* value, const Descriptor& descriptor);
[[nodiscard]] int parse_fd(const char* value);

}  // namespace shell::trace
