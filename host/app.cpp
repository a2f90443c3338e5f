/*
 * Assembles the application and hands the calling thread to the shell's event loop. run first
 * wires the plugins and window events into a builder, then has a helper thread build the
 * configuration, and last moves both into the shell. The helper and its starter share one
 * ContextJob, which carries the options in and the configuration out. A missing configuration or a
 * return from the event loop ends the process.
 */
#include "host/app.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "host/config.hpp"
#include "orvane_core/circle/circle.hpp"
#include "shell/single_instance.hpp"

namespace tavik {

namespace {

constexpr std::size_t context_stack_size = 8u * 1024u * 1024u;

struct ContextJob {
    RunOptions options;
    // Still empty after the join means that building failed.
    std::optional<shell::Config> config;
};

void* build_context(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    try {
        job->config = make_config();
        job->config->automation = job->options.automation;
        job->config->page_origin = job->options.page_origin;
        job->config->check_page = job->options.check_page;
    } catch (const std::exception&) {
        // An exception must not leave a thread's start function, so a failure becomes an empty
        // config, which run reports.
        job->config.reset();
    }
    return nullptr;
}

// The context is built on a thread of its own with a known stack, and the
// main thread waits for it.
std::optional<shell::Config> construct_context(RunOptions options) {
    ContextJob job{std::move(options), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_size);
    pthread_t thread{};
    const int error = pthread_create(&thread, &attributes, build_context, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        // pthread_create returns its error number instead of setting errno, hence strerror on the
        // result.
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
        std::abort();
    }
    // The thread writes through a pointer to the local job, so the join must come before job is
    // read or goes out of scope.
    pthread_join(thread, nullptr);
    return std::move(job.config);
}

}  // namespace

void on_second_launch(shell::App& app, const std::vector<std::string>& /*arguments*/,
                      const std::string& /*working_directory*/) {
    orvane_core::circle::show_main(app);
}

void run(RunOptions options) {
    shell::Builder builder;
    builder
        .plugin(shell::single_instance::plugin(
            [](shell::App& app, std::vector<std::string> arguments, std::string working_directory) {
                on_second_launch(app, arguments, working_directory);
            }))
        .plugin(orvane_core::circle::plugin())
        .on_window_event([](shell::Window& window, const shell::WindowEvent& event) {
            orvane_core::circle::on_window_event(window, event);
        });

    auto config = construct_context(std::move(options));
    if (!config) {
        std::fputs("Tavik: the application context failed during its creation\n", stderr);
        std::exit(101);
    }

    const shell::Error error = std::move(builder).run(std::move(*config));
    std::fprintf(stderr, "Tavik could not start: %s\n", error.message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace tavik
