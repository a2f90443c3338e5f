#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace shell::gtk {

class WebWindow;

// The first start-up page gets the machine before windows made from other
// threads (see first_page_stagger.cpp). Any thread unless noted.
class FirstPageStagger {
public:
    // Before a window is made: off the main thread, waits for the first page's
    // first paint, four seconds at most.
    void wait();
    // The start-up windows exist; `first` labels the first of them, if any.
    void started(std::optional<std::string> first);
    // Whether `label`'s first paint is still awaited, and that it came.
    [[nodiscard]] bool awaits(const std::string& label);
    void painted(const std::string& label);

private:
    std::mutex mutex_;
    std::condition_variable painted_;
    std::optional<std::string> label_;  // set once the start-up windows exist
    bool done_ = false;
};

// Main thread: asks the window's page for its first paint until it has one.
void watch_first_paint(const std::shared_ptr<WebWindow>& window);

}  // namespace shell::gtk
