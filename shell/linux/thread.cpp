/*
 * Runs a callable on a new POSIX thread with a stack size the caller picks, and blocks the caller
 * until the work has ended.
 */
#include "shell/thread.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <utility>

namespace shell {

namespace {

void* run_work(void* raw) {
    (*static_cast<std::function<void()>*>(raw))();
    return nullptr;
}

Error refused_by_system(std::size_t stack_size, int code) {
    return Error{ErrorKind::platform, "cannot start a thread with a stack of " + std::to_string(stack_size) +
                                          " bytes: " + std::generic_category().message(code)};
}

}  // namespace

Result<void> run_with_stack(std::size_t stack_size, std::function<void()> work) {
    if (stack_size < min_thread_stack)
        return fail(ErrorKind::invalid,
                    "a thread's stack needs at least " + std::to_string(min_thread_stack) + " bytes");
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0)
        return std::unexpected(refused_by_system(stack_size, error));
    // A failure here is kept in `error`, which skips the creation but still lets the attributes be
    // destroyed before the return.
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    // The thread gets the address of this function's own parameter, not a copy. That holds only
    // because the join below keeps `work` alive until the thread is finished.
    if (error == 0) error = pthread_create(&thread, &attributes, run_work, &work);
    pthread_attr_destroy(&attributes);
    if (error != 0) return std::unexpected(refused_by_system(stack_size, error));
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace shell
