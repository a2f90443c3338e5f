#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/config.hpp"
#include "shell/result.hpp"

namespace shell {

// A page call is at most this many bytes on the wire. The product's calls
// are a few hundred bytes; the bound keeps a hostile page from stalling the
// UI thread or ballooning its memory with one message.
inline constexpr std::size_t max_page_call_bytes = 64 * 1024;
inline constexpr std::size_t max_event_name_bytes = 256;

// The longest start of `text` of at most `max_bytes` bytes that does not end
// inside a UTF-8 sequence: a quote cut mid-character is no string the page's
// reply can carry.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// One call as the bridge sends it: the operation's name, a line feed, then
// the arguments as JSON text. The name comes first so the grant is checked
// before the arguments are read at all.
struct PageCall {
    Operation operation;
    std::string_view arguments;  // unparsed JSON text, a view into the call's bytes
};

// Checks the size and splits the call; never reads the arguments.
[[nodiscard]] Result<PageCall> decode_page_call(std::string_view bytes);

struct CallArguments {
    std::string event;             // emit, listen
    std::string payload = "null";  // emit: JSON text
    std::uint64_t listener = 0;    // unlisten
};

// Reads what `operation` needs from its arguments; other fields stay empty.
[[nodiscard]] Result<CallArguments> decode_call_arguments(Operation operation, std::string_view json);

// What a page call can do to its window and the event bus. PageChannel
// (event_bus.hpp) implements it over a backend's PageHost; every member runs
// on the UI thread.
class PageCallTarget {
public:
    virtual ~PageCallTarget() = default;
    virtual Result<void> minimize() = 0;
    virtual Result<void> toggle_maximize() = 0;
    virtual Result<void> start_dragging() = 0;
    // After the call is answered, not from inside the view's own handler.
    virtual void close_soon() = 0;
    virtual std::uint64_t listen(std::string event) = 0;
    virtual void unlisten(std::uint64_t listener) = 0;
    virtual void emit(std::string event, std::string payload_json) = 0;
};

struct PageCaller {
    const GrantTable& grants;
    std::string_view label;
    bool local_origin = false;  // the page is from the application's own origin
};

// The page protocol: decode, check the grant, then read the arguments and
// act. Answers JSON text for the page's promise, or the error it rejects with.
[[nodiscard]] Result<std::string> answer_page_call(std::string_view bytes, const PageCaller& caller,
                                                   PageCallTarget& target);

}  // namespace shell
