#pragma once

// A scriptable stand-in for the shell's interface, for unit tests of code
// that talks to the shell: monitors, windows with visible/minimized flags,
// directories, a recorded event bus, a scripted key reader and injectable
// failures. Every call is written to one journal (App::journal) in order, so
// tests can check sequences across windows and the bus. Thread-safe: code
// under test may call it from worker threads.
//
//   tavik::fake::App app;                      // identity "Tavik", "dev.orvane.tavik"
//   app.set_config_dir(dir); app.set_monitors({monitor});
//   auto main = app.add_window("main");        // as if the shell had made it
//   main->set_minimized(true);
//   main->failures.fail("show");               // next show() gives an error
//   app.failures_of_new("circle").fail("set_position");
//   app.script_keys({shell::HeldKeys{true, true}});
//   ... code under test ...
//   app.journal()  // {"main.unminimize", "main.show", "emit_to(circle,circle:state,{...})", ...}
//   app.emitted(), app.created(), app.exit_status()

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.hpp"

namespace tavik::fake {

class App;

// Names of operations that fail, with the error they give. Keys are the
// interface's method names ("is_visible", "create_window", "emit_to", ...).
class Failures {
public:
    void fail(std::string operation, std::string message = "injected failure",
              shell::ErrorKind kind = shell::ErrorKind::platform) {
        std::lock_guard lock(mutex_);
        failures_[std::move(operation)] = shell::Error{kind, std::move(message)};
    }
    void copy_from(const Failures& other) {
        auto theirs = other.all();
        std::lock_guard lock(mutex_);
        failures_.insert(theirs.begin(), theirs.end());
    }
    [[nodiscard]] std::map<std::string, shell::Error> all() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    void heal(const std::string& operation) {
        std::lock_guard lock(mutex_);
        failures_.erase(operation);
    }
    [[nodiscard]] std::optional<shell::Error> failure(const std::string& operation) const {
        std::lock_guard lock(mutex_);
        auto found = failures_.find(operation);
        if (found == failures_.end()) return std::nullopt;
        return found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, shell::Error> failures_;
};

struct Emitted {
    std::string label;
    std::string name;
    std::string payload;
    friend bool operator==(const Emitted&, const Emitted&) = default;
};

// Readings shared by the app (which scripts them) and its key readers.
struct KeyScript {
    std::mutex mutex;
    std::deque<shell::Result<shell::HeldKeys>> readings;
};

// Plays back readings in order; once the script is used up every reading
// finds no key held. It cannot report keys, so it is only polled.
class KeyReader final : public shell::KeyReader {
public:
    explicit KeyReader(std::shared_ptr<KeyScript> script) : script_(std::move(script)) {}
    shell::Result<shell::HeldKeys> read() override {
        std::lock_guard lock(script_->mutex);
        if (script_->readings.empty()) return shell::HeldKeys{};
        auto next = script_->readings.front();
        script_->readings.pop_front();
        return next;
    }
    [[nodiscard]] bool reports_keys() const override { return false; }
    shell::Result<void> wait_for_key() override {
        return shell::fail(shell::ErrorKind::platform, "polled only");
    }

private:
    std::shared_ptr<KeyScript> script_;
};

// A keyboard on a clock of its own that delivers events: at each scripted
// moment a key moves and the keys are then `keys` (a move that leaves Alt and
// Super as they were is any other key: typing). wait_for_key jumps the clock
// to the next move (or returns at once when a key moved during a sleep), and
// past every move it jumps to the end of time; sleep() moves the clock on.
// Single-threaded.
//
//   auto keys = std::make_unique<KeySource>(std::vector<KeySource::Move>{{100ms, CHORD}, {500ms, NONE}});
//   auto* source = keys.get();
//   watch.reader = std::move(keys);
//   summon_tick(app, watch);
//   while (summon_wait(watch, source->sleeper()), source->now() < until) summon_tick(app, watch);
class KeySource final : public shell::KeyReader {
public:
    struct Move {
        std::chrono::milliseconds at;
        shell::HeldKeys keys;
    };
    static constexpr std::chrono::milliseconds END_OF_TIME{std::chrono::hours(24 * 365)};

    explicit KeySource(std::vector<Move> moves, bool reports_keys = true)
        : moves_(moves.begin(), moves.end()), reports_keys_(reports_keys) {}

    shell::Result<shell::HeldKeys> read() override {
        readings_.push_back(now_);
        return keys_;
    }
    [[nodiscard]] bool reports_keys() const override { return reports_keys_; }
    shell::Result<void> wait_for_key() override {
        if (!reports_keys_) return shell::fail(shell::ErrorKind::platform, "polled only");
        ++waits_;
        if (moved_) {
            moved_ = false;
        } else if (moves_.empty()) {
            now_ = END_OF_TIME;
        } else {
            now_ = std::max(now_, moves_.front().at);
            keys_ = moves_.front().keys;
            moves_.pop_front();
        }
        return {};
    }
    void sleep(std::chrono::milliseconds interval) {
        now_ += interval;
        while (!moves_.empty() && moves_.front().at <= now_) {
            keys_ = moves_.front().keys;
            moves_.pop_front();
            moved_ = true;
        }
    }
    std::function<void(std::chrono::milliseconds)> sleeper() {
        return [this](std::chrono::milliseconds interval) { sleep(interval); };
    }

    [[nodiscard]] std::chrono::milliseconds now() const { return now_; }
    // The clock at every read().
    [[nodiscard]] const std::vector<std::chrono::milliseconds>& readings() const { return readings_; }
    [[nodiscard]] int waits() const { return waits_; }

private:
    std::deque<Move> moves_;
    bool reports_keys_;
    std::chrono::milliseconds now_{0};
    shell::HeldKeys keys_{};
    bool moved_ = false;
    int waits_ = 0;
    std::vector<std::chrono::milliseconds> readings_;
};

class Window final : public shell::Window {
public:
    Window(App& app, shell::WindowOptions options) : app_(app), options_(std::move(options)) {
        visible_ = options_.visible;
    }

    Failures failures;

    [[nodiscard]] const std::string& label() const override { return options_.label; }
    [[nodiscard]] shell::App& app() const override;
    [[nodiscard]] const shell::WindowOptions& options() const { return options_; }

    // Scripted flags.
    void set_visible(bool visible) {
        std::lock_guard lock(mutex_);
        visible_ = visible;
    }
    void set_minimized(bool minimized) {
        std::lock_guard lock(mutex_);
        minimized_ = minimized;
    }
    [[nodiscard]] bool visible() const {
        std::lock_guard lock(mutex_);
        return visible_;
    }
    [[nodiscard]] bool minimized() const {
        std::lock_guard lock(mutex_);
        return minimized_;
    }
    [[nodiscard]] bool focused() const {
        std::lock_guard lock(mutex_);
        return focused_;
    }
    [[nodiscard]] std::optional<shell::Point> position() const {
        std::lock_guard lock(mutex_);
        return position_;
    }
    // None until set_ignore_cursor_events was called successfully.
    [[nodiscard]] std::optional<bool> ignores_cursor() const {
        std::lock_guard lock(mutex_);
        return ignore_cursor_;
    }

    shell::Result<bool> is_visible() override {
        if (auto e = begin("is_visible")) return std::unexpected(*e);
        return visible();
    }
    shell::Result<bool> is_minimized() override {
        if (auto e = begin("is_minimized")) return std::unexpected(*e);
        return minimized();
    }
    shell::Result<void> show() override {
        return act("show", [this] { visible_ = true; });
    }
    shell::Result<void> hide() override {
        return act("hide", [this] {
            visible_ = false;
            focused_ = false;
        });
    }
    shell::Result<void> minimize() override {
        return act("minimize", [this] { minimized_ = true; });
    }
    shell::Result<void> unminimize() override {
        return act("unminimize", [this] { minimized_ = false; });
    }
    shell::Result<void> toggle_maximize() override {
        return act("toggle_maximize", [] {});
    }
    shell::Result<void> set_focus() override {
        return act("set_focus", [this] { focused_ = true; });
    }
    shell::Result<void> close() override {
        return act("close", [this] { visible_ = false; });
    }
    shell::Result<void> start_dragging() override {
        return act("start_dragging", [] {});
    }
    shell::Result<void> set_position(shell::Point physical) override {
        return act(
            "set_position(" + std::to_string(physical.x) + "," + std::to_string(physical.y) + ")",
            [this, physical] { position_ = physical; }, "set_position");
    }
    shell::Result<void> set_ignore_cursor_events(bool ignore) override {
        return act(
            std::string("set_ignore_cursor_events(") + (ignore ? "true" : "false") + ")",
            [this, ignore] { ignore_cursor_ = ignore; }, "set_ignore_cursor_events");
    }
    shell::Result<std::vector<shell::Monitor>> available_monitors() override;
    shell::Result<std::optional<shell::Monitor>> primary_monitor() override;

private:
    std::optional<shell::Error> begin(const std::string& call, const std::string& operation = {});
    template <class F>
    shell::Result<void> act(const std::string& call, F change, const std::string& operation = {}) {
        if (auto e = begin(call, operation)) return std::unexpected(*e);
        std::lock_guard lock(mutex_);
        change();
        return {};
    }

    App& app_;
    shell::WindowOptions options_;
    mutable std::mutex mutex_;
    bool visible_ = true;
    bool minimized_ = false;
    bool focused_ = false;
    std::optional<shell::Point> position_;
    std::optional<bool> ignore_cursor_;
};

class App final : public shell::App {
public:
    App() { config_.identity = shell::Identity{"Tavik", "tavik", "0.1.0", "dev.orvane.tavik"}; }

    Failures failures;

    // ---- scripting ----
    shell::Config& mutable_config() { return config_; }
    void set_config_dir(std::optional<std::filesystem::path> dir) {
        std::lock_guard lock(mutex_);
        config_dir_ = std::move(dir);
    }
    void set_local_data_dir(std::optional<std::filesystem::path> dir) {
        std::lock_guard lock(mutex_);
        local_data_dir_ = std::move(dir);
    }
    // The first monitor given as primary unless `primary` names another
    // index; an empty list means no primary monitor.
    void set_monitors(std::vector<shell::Monitor> monitors, std::optional<std::size_t> primary = 0) {
        std::lock_guard lock(mutex_);
        monitors_ = std::move(monitors);
        primary_ = primary;
    }
    // Adds a window as if the shell had created it (e.g. the configured "main").
    std::shared_ptr<Window> add_window(std::string label, bool visible = true) {
        shell::WindowOptions options;
        options.label = std::move(label);
        options.visible = visible;
        auto window = std::make_shared<Window>(*this, std::move(options));
        std::lock_guard lock(mutex_);
        windows_[window->label()] = window;
        return window;
    }
    void remove_window(const std::string& label) {
        std::lock_guard lock(mutex_);
        windows_.erase(label);
    }
    [[nodiscard]] std::shared_ptr<Window> window(const std::string& label) const {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        return found == windows_.end() ? nullptr : found->second;
    }
    // Failures that a window created later under `label` starts with.
    Failures& failures_of_new(const std::string& label) {
        std::lock_guard lock(mutex_);
        return new_window_failures_[label];
    }
    // Readings handed to every key reader opened from now on.
    void script_keys(std::vector<shell::Result<shell::HeldKeys>> readings) {
        std::lock_guard lock(key_script_->mutex);
        key_script_->readings.assign(readings.begin(), readings.end());
    }
    // What a page would do: deliver an event to the host's listeners.
    void fire(const std::string& name, std::string payload = "null", std::string source = "circle") {
        std::vector<shell::EventHandler> handlers;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, listener] : listeners_)
                if (listener.first == name) handlers.push_back(listener.second);
        }
        shell::Event event{name, std::move(payload), std::move(source)};
        for (const auto& handler : handlers) handler(event);
    }
    // Called by exit() in place of ending the process.
    void on_exit(std::function<void(int)> hook) {
        std::lock_guard lock(mutex_);
        exit_hook_ = std::move(hook);
    }

    // ---- observations ----
    [[nodiscard]] std::vector<std::string> journal() const {
        std::lock_guard lock(mutex_);
        return journal_;
    }
    void clear_journal() {
        std::lock_guard lock(mutex_);
        journal_.clear();
        emitted_.clear();
    }
    [[nodiscard]] std::vector<Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    [[nodiscard]] std::vector<shell::WindowOptions> created() const {
        std::lock_guard lock(mutex_);
        return created_;
    }
    [[nodiscard]] std::vector<std::string> listened() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        names.reserve(listeners_.size());
        for (const auto& [id, listener] : listeners_) names.push_back(listener.first);
        return names;
    }
    [[nodiscard]] std::optional<int> exit_status() const {
        std::lock_guard lock(mutex_);
        return exit_status_;
    }
    [[nodiscard]] int key_readers_opened() const {
        std::lock_guard lock(mutex_);
        return key_readers_opened_;
    }
    void record(std::string entry) {
        std::lock_guard lock(mutex_);
        journal_.push_back(std::move(entry));
    }

    // ---- shell::App ----
    [[nodiscard]] const shell::Config& config() const override { return config_; }
    shell::StateRegistry& states() override { return states_; }

    std::shared_ptr<shell::Window> get_window(std::string_view label) override {
        return window(std::string(label));
    }
    shell::Result<std::shared_ptr<shell::Window>> create_window(
        const shell::WindowOptions& options) override {
        record("create_window(" + options.label + ")");
        {
            std::lock_guard lock(mutex_);
            created_.push_back(options);
        }
        if (auto e = failures.failure("create_window")) return std::unexpected(*e);
        auto window = std::make_shared<Window>(*this, options);
        std::lock_guard lock(mutex_);
        if (auto found = new_window_failures_.find(options.label); found != new_window_failures_.end())
            window->failures.copy_from(found->second);
        windows_[options.label] = window;
        return window;
    }
    shell::ListenerId listen_any(std::string name, shell::EventHandler handler) override {
        std::lock_guard lock(mutex_);
        auto id = ++last_listener_;
        listeners_[id] = {std::move(name), std::move(handler)};
        return id;
    }
    void unlisten(shell::ListenerId id) override {
        std::lock_guard lock(mutex_);
        listeners_.erase(id);
    }
    shell::Result<void> emit_to(std::string_view label, std::string_view name,
                                std::string_view json_payload) override {
        Emitted emitted{std::string(label), std::string(name), std::string(json_payload)};
        record("emit_to(" + emitted.label + "," + emitted.name + "," + emitted.payload + ")");
        if (auto e = failures.failure("emit_to")) return std::unexpected(*e);
        {
            std::lock_guard lock(mutex_);
            emitted_.push_back(emitted);
        }
        // Host listeners hear events whatever their address, as in the shell.
        fire(emitted.name, emitted.payload, "");
        return {};
    }
    shell::Result<std::filesystem::path> app_config_dir() override {
        if (auto e = failures.failure("app_config_dir")) return std::unexpected(*e);
        std::lock_guard lock(mutex_);
        if (!config_dir_) return shell::fail(shell::ErrorKind::not_found, "no configuration directory");
        return *config_dir_;
    }
    shell::Result<std::filesystem::path> app_local_data_dir() override {
        if (auto e = failures.failure("app_local_data_dir")) return std::unexpected(*e);
        std::lock_guard lock(mutex_);
        if (!local_data_dir_) return shell::fail(shell::ErrorKind::not_found, "no local-data directory");
        return *local_data_dir_;
    }
    shell::Result<std::unique_ptr<shell::KeyReader>> open_key_reader() override {
        record("open_key_reader");
        if (auto e = failures.failure("open_key_reader")) return std::unexpected(*e);
        std::lock_guard lock(mutex_);
        ++key_readers_opened_;
        return std::make_unique<KeyReader>(key_script_);
    }
    void exit(int status) override {
        record("exit(" + std::to_string(status) + ")");
        std::function<void(int)> hook;
        {
            std::lock_guard lock(mutex_);
            exit_status_ = status;
            hook = exit_hook_;
        }
        if (hook) hook(status);
    }

    // For the windows.
    shell::Result<std::vector<shell::Monitor>> monitors() {
        if (auto e = failures.failure("available_monitors")) return std::unexpected(*e);
        std::lock_guard lock(mutex_);
        return monitors_;
    }
    shell::Result<std::optional<shell::Monitor>> primary() {
        if (auto e = failures.failure("primary_monitor")) return std::unexpected(*e);
        std::lock_guard lock(mutex_);
        if (!primary_ || *primary_ >= monitors_.size()) return std::optional<shell::Monitor>{};
        return std::optional(monitors_[*primary_]);
    }

private:
    shell::Config config_;
    shell::StateRegistry states_;
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> config_dir_;
    std::optional<std::filesystem::path> local_data_dir_;
    std::vector<shell::Monitor> monitors_;
    std::optional<std::size_t> primary_ = 0;
    std::map<std::string, std::shared_ptr<Window>> windows_;
    std::map<std::string, Failures> new_window_failures_;
    std::vector<shell::WindowOptions> created_;
    std::map<shell::ListenerId, std::pair<std::string, shell::EventHandler>> listeners_;
    shell::ListenerId last_listener_ = 0;
    std::vector<std::string> journal_;
    std::vector<Emitted> emitted_;
    std::shared_ptr<KeyScript> key_script_ = std::make_shared<KeyScript>();
    int key_readers_opened_ = 0;
    std::optional<int> exit_status_;
    std::function<void(int)> exit_hook_;
};

// Window calls are journaled as "<label>.<call>". Monitor queries fail when
// injected on the window or on the app.
inline std::optional<shell::Error> Window::begin(const std::string& call, const std::string& operation) {
    app_.record(label() + "." + call);
    return failures.failure(operation.empty() ? call : operation);
}

inline shell::App& Window::app() const { return app_; }

inline shell::Result<std::vector<shell::Monitor>> Window::available_monitors() {
    if (auto e = begin("available_monitors")) return std::unexpected(*e);
    return app_.monitors();
}

inline shell::Result<std::optional<shell::Monitor>> Window::primary_monitor() {
    if (auto e = begin("primary_monitor")) return std::unexpected(*e);
    return app_.primary();
}

}  // namespace tavik::fake
