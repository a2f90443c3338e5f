#include "shell/thread.hpp"

#include <string>

#include "win32/system_message.hpp"

namespace shell {

namespace {

DWORD WINAPI run_work(void* raw) {
    (*static_cast<std::function<void()>*>(raw))();
    return 0;
}

}  // namespace

Result<void> run_with_stack(std::size_t stack_size, std::function<void()> work) {
    if (stack_size < min_thread_stack)
        return fail(ErrorKind::invalid,
                    "a thread's stack needs at least " + std::to_string(min_thread_stack) + " bytes");
    // A reservation: without the flag the size is what is committed at once,
    // and the reserve stays the executable's default.
    HANDLE thread =
        CreateThread(nullptr, stack_size, run_work, &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
        return fail(ErrorKind::platform, "cannot start a thread with a stack of " +
                                             std::to_string(stack_size) +
                                             " bytes: " + win32::system_message(GetLastError()));
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return {};
}

}  // namespace shell
