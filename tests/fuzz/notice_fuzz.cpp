// The launch notice decoder of the single-instance service, fed the way a
// socket delivers: in pieces whose sizes the input chooses. The pieces never
// change the verdict, and a notice it accepts survives a round trip.
#include <string>
#include <string_view>

#include "../../shell/linux/single_instance_posix.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace shell::single_instance::detail;
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);

    Inbox whole;
    const auto verdict = whole.feed(wire);
    Inbox pieces;
    auto status = Inbox::Status::more;
    for (std::size_t at = 0; at < wire.size() && status == Inbox::Status::more; at += piece)
        status = pieces.feed(wire.substr(at, piece));
    tavik::fuzz::check(status == verdict, "the verdict depends on how the bytes arrive");
    tavik::fuzz::check(verdict != Inbox::Status::bad || !whole.error().empty(), "a refusal without a reason");
    if (verdict != Inbox::Status::done) return 0;
    tavik::fuzz::check(pieces.notice() == whole.notice(), "the notice depends on how the bytes arrive");

    Inbox again;
    tavik::fuzz::check(again.feed(encode(whole.notice())) == Inbox::Status::done,
                       "a decoded notice does not encode");
    tavik::fuzz::check(again.notice() == whole.notice(), "a notice changes on a round trip");
    return 0;
}
