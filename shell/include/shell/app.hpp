#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.hpp"
#include "shell/keys.hpp"
#include "shell/result.hpp"
#include "shell/state.hpp"
#include "shell/window.hpp"

namespace shell {

struct Event {
    std::string name;
    std::string payload;  // JSON text; "null" when the sender gave none
    std::string source;   // label of the sending window; empty for the host
};

using EventHandler = std::function<void(const Event&)>;
using ListenerId = std::uint64_t;

// The running application. It lives until the process ends, so threads may
// keep a reference. Every member may be called from any thread.
class App {
public:
    virtual ~App() = default;

    [[nodiscard]] virtual const Config& config() const = 0;
    virtual StateRegistry& states() = 0;

    virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
    virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;

    // Host listeners hear the event whatever window sent it.
    virtual ListenerId listen_any(std::string name, EventHandler handler) = 0;
    virtual void unlisten(ListenerId id) = 0;
    // Delivers to the host's listeners and to the pages of the windows labelled `label`.
    virtual Result<void> emit_to(std::string_view label, std::string_view name,
                                 std::string_view json_payload) = 0;

    virtual Result<std::filesystem::path> app_config_dir() = 0;
    virtual Result<std::filesystem::path> app_local_data_dir() = 0;

    virtual Result<std::unique_ptr<KeyReader>> open_key_reader() = 0;

    // Ends the event loop and the process with `status`.
    virtual void exit(int status) = 0;
};

struct Plugin {
    std::string name;
    std::function<Result<void>(App&)> setup;
};

using WindowEventListener = std::function<void(Window&, const WindowEvent&)>;

class Builder {
public:
    Builder& plugin(Plugin plugin) {
        plugins_.push_back(std::move(plugin));
        return *this;
    }
    Builder& on_window_event(WindowEventListener listener) {
        window_listener_ = std::move(listener);
        return *this;
    }

    // Sets up the plugins in registration order, runs the event loop and ends
    // the process when the loop ends. Returns only when building failed.
    [[nodiscard]] Error run(Config config) &&;

    [[nodiscard]] const std::vector<Plugin>& plugins() const { return plugins_; }
    [[nodiscard]] const WindowEventListener& window_listener() const { return window_listener_; }

private:
    std::vector<Plugin> plugins_;
    WindowEventListener window_listener_;
};

}  // namespace shell
