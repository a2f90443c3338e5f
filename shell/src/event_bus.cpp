/*
 * Passes named events to handlers inside the process and gives each page call access to its window
 * and to the bus. Bus listeners live in a map guarded by a mutex, while a page's listeners are
 * only names in its channel's map, which `listens` searches. An event emitted by a page goes to
 * both sides, first the bus handlers and then the host.
 */
#include "shell/event_bus.hpp"

#include <vector>

namespace shell {

ListenerId EventBus::listen(std::string name, EventHandler handler) {
    const ListenerId id = next_id();
    std::lock_guard lock(mutex_);
    listeners_.emplace(id, Listener{std::move(name), std::make_shared<EventHandler>(std::move(handler))});
    return id;
}

// An unknown id is ignored. A delivery that has already copied the handler still calls it after
// this returns, as the shared pointer keeps it alive.
void EventBus::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void EventBus::deliver(const Event& event) const {
    // Copied out first: a handler may listen, unlisten or emit in turn.
    std::vector<std::shared_ptr<EventHandler>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, listener] : listeners_) {
            if (listener.name == event.name) matching.push_back(listener.handler);
        }
    }
    for (const auto& handler : matching) (*handler)(event);
}

namespace {

// The protocol's view of one window, over its channel and the bus.
class ChannelTarget final : public PageCallTarget {
public:
    ChannelTarget(EventBus& bus, std::map<ListenerId, std::string>& listeners, std::string_view label,
                  PageHost& host)
        : bus_(bus), listeners_(listeners), label_(label), host_(host) {}

    Result<void> minimize() override { return host_.minimize(); }
    Result<void> toggle_maximize() override { return host_.toggle_maximize(); }
    Result<void> start_dragging() override { return host_.start_dragging(); }
    void close_soon() override { host_.close_soon(); }
    ListenerId listen(std::string event) override {
        // The id is drawn from the bus, but the entry goes to the channel's map, so `deliver` does
        // not see it.
        const ListenerId id = bus_.next_id();
        listeners_.emplace(id, std::move(event));
        return id;
    }
    void unlisten(ListenerId id) override { listeners_.erase(id); }
    void emit(std::string event, std::string payload) override {
        bus_.deliver(Event{event, payload, std::string(label_)});
        host_.deliver_to_pages(event, payload);
    }

private:
    EventBus& bus_;
    std::map<ListenerId, std::string>& listeners_;
    std::string_view label_;
    PageHost& host_;
};

}  // namespace

Result<std::string> PageChannel::answer(std::string_view bytes, const PageCaller& caller, PageHost& host) {
    // Built anew for each call: it holds references and a view of the caller's label, so it must
    // not outlive this function.
    ChannelTarget target(bus_, listeners_, caller.label, host);
    return answer_page_call(bytes, caller, target);
}

bool PageChannel::listens(std::string_view event) const {
    for (const auto& [id, name] : listeners_) {
        if (name == event) return true;
    }
    return false;
}

}  // namespace shell
