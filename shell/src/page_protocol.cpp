/*
 * Turns one message from a page into an action on its target and a JSON text as the answer. A
 * message is an operation name, a newline, then the arguments as JSON. answer_page_call splits it,
 * checks the grant, decodes the arguments and only then calls the target, so a message that fails
 * one of these steps never reaches the target. Failures come back as errors with a message fit to
 * show.
 */
#include "shell/page_protocol.hpp"

#include <nlohmann/json.hpp>

namespace shell {

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // Reading text[end] is in range because the text is longer than max_bytes. For the bytes 61 C3
    // A9 and a limit of 2, end steps back from A9 to C3 and the result is the single byte 61.
    std::size_t end = max_bytes;
    // Back over continuation bytes to the lead byte of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

Result<PageCall> decode_page_call(std::string_view bytes) {
    if (bytes.size() > max_page_call_bytes) {
        return fail(ErrorKind::invalid, "call of " + std::to_string(bytes.size()) +
                                            " bytes is over the limit of " +
                                            std::to_string(max_page_call_bytes));
    }
    const auto split = bytes.find('\n');
    if (split == std::string_view::npos) return fail(ErrorKind::invalid, "malformed call");
    const std::string_view name = bytes.substr(0, split);
    const auto operation = operation_from_name(name);
    if (!operation) {
        // The name is short or it is no operation: quote at most a little of it.
        constexpr std::size_t shown = 64;
        std::string quoted{utf8_prefix(name, shown)};
        if (name.size() > shown) quoted += "...";
        return fail(ErrorKind::invalid, "unknown operation '" + quoted + "'");
    }
    return PageCall{*operation, bytes.substr(split + 1)};
}

Result<CallArguments> decode_call_arguments(Operation operation, std::string_view json) {
    CallArguments out;
    const bool needs_event = operation == Operation::emit || operation == Operation::listen;
    // Returning before the parse means that whatever follows the newline is ignored for these
    // operations, even if it is not JSON.
    if (!needs_event && operation != Operation::unlisten) return out;  // the window operations take none

    const std::string_view op_name = operation_name(operation);
    // With the last argument false, a syntax error gives a discarded value instead of an
    // exception.
    auto args = nlohmann::json::parse(json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
        return fail(ErrorKind::invalid, "'" + std::string(op_name) + "' needs an object of arguments");
    }
    if (needs_event) {
        const auto event = args.find("event");
        if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
            return fail(ErrorKind::invalid, "'" + std::string(op_name) + "' needs an event name");
        }
        if (event->get_ref<const std::string&>().size() > max_event_name_bytes) {
            return fail(ErrorKind::invalid,
                        "event name is over the limit of " + std::to_string(max_event_name_bytes) + " bytes");
        }
        out.event = event->get<std::string>();
    }
    if (operation == Operation::emit) {
        // A missing payload leaves the default in place, while an explicit null is dumped as the
        // text "null".
        if (const auto payload = args.find("payload"); payload != args.end()) out.payload = payload->dump();
    }
    if (operation == Operation::unlisten) {
        const auto id = args.find("id");
        // The parser stores -1 as a signed number and 1.0 as a float, so both are turned down
        // here.
        if (id == args.end() || !id->is_number_unsigned()) {
            return fail(ErrorKind::invalid, "'unlisten' needs a listener id");
        }
        out.listener = id->get<std::uint64_t>();
    }
    return out;
}

Result<std::string> answer_page_call(std::string_view bytes, const PageCaller& caller,
                                     PageCallTarget& target) {
    const auto call = decode_page_call(bytes);
    if (!call) return std::unexpected(call.error());
    const std::string_view name = operation_name(call->operation);
    // Checked before the arguments are parsed, so a caller without the grant gets this refusal
    // even when its JSON is malformed too.
    if (!grant_allows(caller.grants, call->operation, caller.label, caller.local_origin)) {
        return fail(ErrorKind::refused, "operation '" + std::string(name) + "' is not allowed in window '" +
                                            std::string(caller.label) + "'");
    }
    auto args = decode_call_arguments(call->operation, call->arguments);
    if (!args) return std::unexpected(args.error());

    auto done = [](Result<void> r) -> Result<std::string> {
        if (!r) return std::unexpected(r.error());
        return std::string("null");
    };
    switch (call->operation) {
        case Operation::minimize:
            return done(target.minimize());
        case Operation::toggle_maximize:
        case Operation::internal_toggle_maximize:
            return done(target.toggle_maximize());
        case Operation::start_dragging:
            return done(target.start_dragging());
        case Operation::close:
            target.close_soon();
            return std::string("null");
        case Operation::listen:
            // The listener id goes out as a bare decimal, which is valid JSON and the form that
            // unlisten accepts as "id".
            return std::to_string(target.listen(std::move(args->event)));
        case Operation::unlisten:
            target.unlisten(args->listener);
            return std::string("null");
        case Operation::emit:
            target.emit(std::move(args->event), std::move(args->payload));
            return std::string("null");
    }
    // Reached only by a value that matches no case above; running off the end of the function
    // would be undefined.
    return fail(ErrorKind::invalid, "unknown operation");
}

}  // namespace shell
