// The page protocol: whatever bytes a page sends, a call its window's grant
// does not allow never reaches the window or the event bus, an oversized one
// is refused before anything else, and every answer is JSON text.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "../support/product_grants.hpp"
#include "fuzz.hpp"
#include "shell/page_protocol.hpp"

namespace {

// Counts what reached the window and the bus.
class Recorder final : public shell::PageCallTarget {
public:
    int calls = 0;
    shell::Result<void> minimize() override { return touched(); }
    shell::Result<void> toggle_maximize() override { return touched(); }
    shell::Result<void> start_dragging() override { return touched(); }
    void close_soon() override { ++calls; }
    std::uint64_t listen(std::string event) override {
        tavik::fuzz::check(!event.empty() && event.size() <= shell::max_event_name_bytes,
                           "listen with a bad name");
        return static_cast<std::uint64_t>(++calls);
    }
    void unlisten(std::uint64_t) override { ++calls; }
    void emit(std::string event, std::string payload) override {
        tavik::fuzz::check(!event.empty() && event.size() <= shell::max_event_name_bytes,
                           "emit with a bad name");
        tavik::fuzz::check(nlohmann::json::accept(payload), "emit with a payload that is not JSON");
        ++calls;
    }

private:
    shell::Result<void> touched() {
        ++calls;
        return {};
    }
};

// The product's table, made once: the fuzzer calls this for every input.
const shell::GrantTable& product_table() {
    static const shell::GrantTable table = tavik::test::product_grants();
    return table;
}

}  // namespace

// The first byte picks the caller (window label, own origin or not); the
// rest is the call as the bridge delivers it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    constexpr std::string_view labels[] = {"main", "circle", "other"};
    const std::string_view label = labels[(data[0] & 0x7F) % 3];
    const bool local = (data[0] & 0x80) == 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    Recorder target;
    const shell::PageCaller caller{product_table(), label, local};
    const auto answer = shell::answer_page_call(bytes, caller, target);

    const auto decoded = shell::decode_page_call(bytes);
    if (bytes.size() > shell::max_page_call_bytes)
        tavik::fuzz::check(!decoded && !answer && target.calls == 0, "an oversized call was taken");
    if (!decoded || !shell::grant_allows(product_table(), decoded->operation, label, local))
        tavik::fuzz::check(!answer && target.calls == 0, "a call outside the grant reached the window");
    if (answer) {
        tavik::fuzz::check(nlohmann::json::accept(*answer), "an answer that is not JSON");
        tavik::fuzz::check(target.calls == 1, "an answered call did not act exactly once");
    } else {
        tavik::fuzz::check(!answer.error().message.empty(), "a refusal without a reason");
    }
    return 0;
}
