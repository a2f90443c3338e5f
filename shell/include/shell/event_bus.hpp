#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/page_protocol.hpp"

namespace shell {

// The host's listeners by event name. Any thread; a handler runs on the
// delivering thread, outside the lock, so it may listen, unlisten or emit.
class EventBus {
public:
    ListenerId listen(std::string name, EventHandler handler);
    void unlisten(ListenerId id);
    void deliver(const Event& event) const;
    // Ids of host and page listeners come from one count, so none is reused.
    [[nodiscard]] ListenerId next_id() { return next_id_.fetch_add(1); }

private:
    struct Listener {
        std::string name;
        std::shared_ptr<EventHandler> handler;
    };
    std::atomic<ListenerId> next_id_{1};
    mutable std::mutex mutex_;
    std::map<ListenerId, Listener> listeners_;
};

// What the page channel asks of the backend for one window. On the UI thread.
class PageHost {
public:
    virtual ~PageHost() = default;
    virtual Result<void> minimize() = 0;
    virtual Result<void> toggle_maximize() = 0;
    virtual Result<void> start_dragging() = 0;
    // After the call is answered, not from inside the view's own handler.
    virtual void close_soon() = 0;
    // To the listening pages of every window, the caller's included.
    virtual void deliver_to_pages(std::string_view name, std::string_view payload_json) = 0;
};

// One window's page channel: its page's listener registrations (id -> event
// name) and the answer to each of its calls. UI thread only.
class PageChannel {
public:
    explicit PageChannel(EventBus& bus) : bus_(bus) {}

    // Decodes, checks the grant, then acts (answer_page_call); a page's
    // `emit` reaches the host's listeners as from `caller.label`, then pages.
    [[nodiscard]] Result<std::string> answer(std::string_view bytes, const PageCaller& caller,
                                             PageHost& host);
    [[nodiscard]] bool listens(std::string_view event) const;
    // A new document has none of the old one's listeners.
    void document_changed() { listeners_.clear(); }

private:
    EventBus& bus_;
    std::map<ListenerId, std::string> listeners_;
};

}  // namespace shell
