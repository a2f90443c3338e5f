#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace tavik {

struct RunOptions {
    // Test build only: the windows can be driven by WebKitWebDriver.
    bool automation = false;
    // Development build only: pages come from this dev server origin
    // instead of the compiled-in assets (empty).
    std::string page_origin{};
    // Development build only: its check of each page before a window shows it.
    std::function<shell::Result<void>(std::string_view content_security_policy)> check_page{};
};

// Assembles the application and gives the main thread to the event loop.
// Never returns: the event loop, or a failed start, ends the process.
[[noreturn]] void run(RunOptions options = {});

// A later launch only brings the running instance's main window forward.
void on_second_launch(shell::App& app, const std::vector<std::string>& arguments,
                      const std::string& working_directory);

}  // namespace tavik
