// Quirk: the first start-up page paints before other windows start.
//
// Where: every start, made for two cores: a window created from another
// thread (the circle's worker) before the first start-up page has painted
// waits for that paint, four seconds at most. OV_SHELL_STAGGER=0 starts
// every window at once (to measure the difference).
//
// Why: two web processes loading at once share the cores, and the main window
// shows later. WebKitGTK tells the UI process of no paint, so the page's own
// paint timing is asked for.
//
// Proven by: bench/ ('Start-up order' in bench/analysis.md, against the
// variant with OV_SHELL_STAGGER=0): the main window gains more than the
// circle loses.
//
// Remove when: that bench shows the main window no later with both at once.
#include "gtk/quirks/first_page_stagger.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "gtk/backend.hpp"
#include "gtk/main_thread.hpp"

namespace shell::gtk {

void FirstPageStagger::wait() {
    static const bool stagger = [] {
        const char* value = std::getenv("OV_SHELL_STAGGER");
        return value == nullptr || std::string_view(value) != "0";
    }();
    if (!stagger || on_main_thread()) return;
    std::unique_lock lock(mutex_);
    // Bounded: a page that never paints must not keep other windows away.
    painted_.wait_for(lock, std::chrono::seconds(4), [this] { return done_; });
    done_ = true;
}

void FirstPageStagger::started(std::optional<std::string> first) {
    {
        std::lock_guard lock(mutex_);
        // Nothing to wait for without a start-up window.
        if (!first) done_ = true;
        label_ = std::move(first);
    }
    painted_.notify_all();
}

bool FirstPageStagger::awaits(const std::string& label) {
    std::lock_guard lock(mutex_);
    return !done_ && (!label_ || *label_ == label);
}

void FirstPageStagger::painted(const std::string& label) {
    {
        std::lock_guard lock(mutex_);
        if (done_ || !label_ || *label_ != label) return;
        done_ = true;
    }
    painted_.notify_all();
}

// Every 50 ms, in the shell's world, until the page has a first paint (five
// seconds at most: a page may paint nothing contentful).
void watch_first_paint(const std::shared_ptr<WebWindow>& window) {
    using Keep = std::shared_ptr<WebWindow>;
    struct Watch {
        Keep window;
        int polls_left = 100;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
            auto& watch = *static_cast<Watch*>(data);
            WebWindow& self = *watch.window;
            FirstPageStagger& first_page = self.shell_app().first_page();
            if (self.view() == nullptr || !first_page.awaits(self.label())) return G_SOURCE_REMOVE;
            if (--watch.polls_left < 0) {
                first_page.painted(self.label());
                return G_SOURCE_REMOVE;
            }
            static constexpr const char* painted = "performance.getEntriesByType('paint').length > 0";
            webkit_web_view_evaluate_javascript(
                self.view(), painted, -1, bridge_world, nullptr, nullptr,
                [](GObject* view, GAsyncResult* result, gpointer owned) {
                    std::unique_ptr<Keep> keep(static_cast<Keep*>(owned));
                    JSCValue* value =
                        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
                    if (value == nullptr) return;
                    if (jsc_value_to_boolean(value))
                        (*keep)->shell_app().first_page().painted((*keep)->label());
                    g_object_unref(value);
                },
                new Keep(watch.window));
            return G_SOURCE_CONTINUE;
        },
        new Watch{window}, [](gpointer data) { delete static_cast<Watch*>(data); });
}

}  // namespace shell::gtk
