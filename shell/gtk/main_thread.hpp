#pragma once

#include <glib.h>

#include <future>
#include <type_traits>
#include <utility>

namespace shell::gtk {

// The thread that runs the GTK main loop; set once, before any window exists.
void mark_main_thread();
[[nodiscard]] bool on_main_thread();

// Runs `fn` on the main thread and waits for its result. Inline when already
// there: queueing to ourselves and waiting would deadlock. g_idle_add_full,
// not g_main_context_invoke: the latter runs on the calling thread while the
// loop is not yet running.
template <class F>
auto run_on_main(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (on_main_thread()) return fn();

    struct Job {
        std::decay_t<F> fn;
        std::promise<R> promise;
    };
    auto* job = new Job{std::forward<F>(fn), {}};
    auto future = job->promise.get_future();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* queued = static_cast<Job*>(data);
            if constexpr (std::is_void_v<R>) {
                queued->fn();
                queued->promise.set_value();
            } else {
                queued->promise.set_value(queued->fn());
            }
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
    return future.get();
}

// Queues `fn` on the main thread without waiting.
template <class F>
void post_to_main(F&& fn) {
    using Fn = std::decay_t<F>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Fn*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Fn(std::forward<F>(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
}

}  // namespace shell::gtk
