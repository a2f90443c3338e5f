#pragma once

// A thread with a stack of a chosen size, which std::thread cannot ask for.
// POSIX threads in linux/thread.cpp, Win32 threads in win32/thread.cpp.

#include <cstddef>
#include <functional>

#include "shell/result.hpp"

namespace shell {

// Below this no system promises a usable stack.
inline constexpr std::size_t min_thread_stack = 64 * 1024;

// Runs `work` on a new thread whose stack holds `stack_size` bytes and waits
// until it has ended. invalid: `stack_size` below min_thread_stack; platform:
// the system would not start such a thread. Either way `work` never ran.
// `work` must not throw: as with std::thread, an escaping exception ends the
// process.
[[nodiscard]] Result<void> run_with_stack(std::size_t stack_size, std::function<void()> work);

}  // namespace shell
