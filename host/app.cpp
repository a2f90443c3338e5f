/*
 * Builds the application and hands the main thread to the shell's event loop. run registers the
 * plugins and the window event handler, has the configuration built on a separate thread, and
 * passes it to the builder. A second launch is routed to the circle module, which brings the main
 * window forward.
 */
#include "host/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "host/config.hpp"
#include "orvane_core/circle/circle.hpp"
#include "shell/single_instance.hpp"
#include "shell/thread.hpp"

namespace tavik {

namespace {

constexpr std::size_t context_stack_size = 8u * 1024u * 1024u;

// Starts from the compiled-in configuration and lays the run options over it. A standard exception
// becomes an empty result, which run turns into a message and exit code 101.
std::optional<shell::Config> build_context(const RunOptions& options) {
    try {
        std::optional<shell::Config> config = make_config();
        config->automation = options.automation;
        config->page_origin = options.page_origin;
        config->check_page = options.check_page;
        return config;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The context is built on a thread of its own with a known stack, and the
// main thread waits for it.
std::optional<shell::Config> construct_context(RunOptions options) {
    std::optional<shell::Config> config;
    // Capturing locals by reference works because this call does not return before the thread is
    // done.
    auto ran = shell::run_with_stack(context_stack_size, [&] { config = build_context(options); });
    if (!ran) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", ran.error().message.c_str());
        std::abort();
    }
    return config;
}

}  // namespace

void on_second_launch(shell::App& app, const std::vector<std::string>& /*arguments*/,
                      const std::string& /*working_directory*/) {
    orvane_core::circle::show_main(app);
}

void run(RunOptions options) {
    shell::Builder builder;
    builder
        .plugin(shell::single_instance::plugin([](shell::App& app, const std::vector<std::string>& arguments,
                                                  const std::string& working_directory) {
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

    // The builder's run hands back nothing but an error, so reaching the next line means the start
    // failed.
    const shell::Error error = std::move(builder).run(std::move(*config));
    std::fprintf(stderr, "Tavik could not start: %s\n", error.message.c_str());
    // abort need not flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

}  // namespace tavik
