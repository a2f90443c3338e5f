/*
 * Answers page requests from a set of Brotli-compressed assets. A request path is resolved to an
 * entry, the entry's path and first bytes decide the content type, and a page also gets the
 * content policy completed with its script hashes. serve unpacks the whole body before it answers,
 * while serve_streamed returns a reader that decodes piece by piece through AssetReader. Both
 * compare the decoded length with the recorded one. The overloads without a set use the built-in
 * assets and one shared policy string.
 */
#include "host/serve.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

#include "host/config.hpp"

namespace tavik {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The extension of the last path segment, dot included; empty when none.
std::string_view extension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // Cutting at the last slash first keeps a dot in a directory name from counting:
    // "/v1.2/readme" has no extension.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

bool is_page(std::string_view path) { return equals_nocase(extension(path), ".html"); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::span<const std::string_view> page_hashes_of(const AssetSet& set, std::string_view page) {
    const auto it = std::ranges::find(set.page_hashes, page, &PageHashes::page);
    return it == set.page_hashes.end() ? std::span<const std::string_view>{} : it->hashes;
}

}  // namespace

const AssetEntry* find_asset(const AssetSet& set, std::string_view path) {
    return set.lookup == nullptr ? nullptr : set.lookup(path);
}

std::vector<std::string_view> script_hashes(const AssetSet& set, std::string_view page) {
    std::vector<std::string_view> hashes(set.global_hashes.begin(), set.global_hashes.end());
    const auto own = page_hashes_of(set, page);
    hashes.insert(hashes.end(), own.begin(), own.end());
    return hashes;
}

// Tries the path itself, then with ".html", then with "/index.html", and at last the root page.
// "/about/" looks up "/about", "/about.html", "/about/index.html" and "/index.html", so the result
// is null only if the set lacks the root page too.
const AssetEntry* resolve(const AssetSet& set, std::string_view request_path) {
    std::string_view path = request_path;
    // Only one trailing slash goes, and before decoding, so a slash that decoding produces at the
    // end stays. "/" becomes empty and means index.html.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string name = percent_decode(path);
    if (name.empty())
        name = "index.html";
    else if (name.starts_with('/'))
        name.erase(0, 1);

    // One buffer for the tries; most requests hit on the first.
    std::string key;
    // The longest key is the slash, the name and the 11 characters of "/index.html", hence 12.
    key.reserve(name.size() + 12);
    key += '/';
    key += name;
    if (const AssetEntry* entry = find_asset(set, key)) return entry;
    const std::size_t stem = key.size();
    for (const std::string_view suffix : {".html", "/index.html"}) {
        key.resize(stem);
        key += suffix;
        if (const AssetEntry* entry = find_asset(set, key)) return entry;
    }
    return find_asset(set, "/index.html");
}

shell::Result<std::string> decompress(const AssetEntry& entry) {
    // The buffer has exactly the recorded size, so a longer stream fails for lack of room. size
    // goes in as the capacity and comes back as the count written, which shows a shorter one.
    std::string out(entry.served_size, '\0');
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &size,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.served_size)
        return shell::fail(shell::ErrorKind::invalid,
                           "asset " + std::string(entry.path) + " does not decompress");
    return out;
}

struct AssetReader::Decoder {
    // Creation can yield null; read checks for that, since the constructor reports nothing.
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    ~Decoder() { BrotliDecoderDestroyInstance(state); }
};

AssetReader::AssetReader(const AssetEntry& entry) : entry_(entry), decoder_(std::make_unique<Decoder>()) {}
// Defined here, where Decoder is complete, because unique_ptr needs the full type to delete it.
AssetReader::~AssetReader() = default;

shell::Error AssetReader::broken(std::string_view why) const {
    return shell::Error{shell::ErrorKind::invalid,
                        "asset " + std::string(entry_.path) + " does not decompress: " + std::string(why)};
}

shell::Result<std::size_t> AssetReader::read(std::span<char> out) {
    // 0 marks the end of the body, but an empty buffer gives 0 too, so callers must pass room for
    // at least one byte.
    if (finished_ || out.empty()) return 0;
    if (decoder_->state == nullptr) return std::unexpected(broken("no decoder"));
    // One byte of room past the declared size, so that a longer stream shows.
    const std::size_t room = std::min(out.size(), entry_.served_size - produced_ + 1);
    // All the remaining input is offered on each call, and consumed_ is worked out from what the
    // decoder left, so the next call resumes there. With 10 bytes recorded and 10 produced, room
    // is 1: a correct stream writes nothing and ends, a longer one fills that byte and is refused.
    std::size_t in_left = entry_.stored.size() - consumed_;
    const std::uint8_t* in = entry_.stored.data() + consumed_;
    std::size_t out_left = room;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder_->state, &in_left, &in, &out_left, &next_out, nullptr);
    consumed_ = entry_.stored.size() - in_left;
    const std::size_t written = room - out_left;
    produced_ += written;
    if (produced_ > entry_.served_size) return std::unexpected(broken("longer than recorded"));
    switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Success can come on a call that writes nothing, when an earlier buffer was exactly
            // filled; the 0 returned then already marks the end.
            if (produced_ != entry_.served_size) return std::unexpected(broken("shorter than recorded"));
            if (in_left != 0) return std::unexpected(broken("bytes after the end of the stream"));
            finished_ = true;
            // The last bytes, if any; the next call returns 0.
            return written;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // Full output with nothing written cannot happen; refuse rather than spin.
            if (written == 0) return std::unexpected(broken("no progress"));
            return written;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // All the input was given: the stream is cut short.
            return std::unexpected(broken("cut short"));
        case BROTLI_DECODER_RESULT_ERROR:
            break;
    }
    return std::unexpected(broken(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder_->state))));
}

std::string complete_policy(std::string_view policy, std::span<const std::string_view> global_hashes,
                            std::span<const std::string_view> page_hashes) {
    // Without hashes the policy passes unchanged, even if it has no script-src.
    if (global_hashes.empty() && page_hashes.empty()) return std::string(policy);

    std::vector<std::string> directives;
    bool has_script_src = false;
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        const std::string_view directive = trim(policy.substr(start, end - start));
        start = end + 1;
        if (directive.empty()) continue;

        // words keeps views into policy and the hash lists, not into completed, whose storage may
        // move as it grows.
        auto words = split_words(directive);
        // Only the first script-src counts; the browser ignores repeats.
        if (has_script_src || !equals_nocase(words.front(), "script-src")) {
            directives.emplace_back(directive);
            continue;
        }
        has_script_src = true;
        std::string completed(directive);
        const auto present = [&](std::string_view source) {
            return std::ranges::any_of(words, [&](std::string_view w) { return equals_nocase(w, source); });
        };
        const auto add = [&](std::string_view source) {
            if (present(source)) return;
            completed += ' ';
            completed += source;
            // Recorded so that a hash found in both lists is added once.
            words.push_back(source);
        };
        add("'self'");
        for (const std::string_view h : global_hashes) add(h);
        for (const std::string_view h : page_hashes) add(h);
        directives.push_back(std::move(completed));
    }
    if (!has_script_src) {
        // This is the path for the policy from content_security_policy, which has no script-src:
        // scripts would otherwise fall back to default-src, which lists no hashes. With one hash h
        // the result ends in "; script-src 'self' h".
        std::string created = "script-src 'self'";
        for (const auto list : {global_hashes, page_hashes})
            for (const std::string_view h : list) {
                created += ' ';
                created += h;
            }
        directives.push_back(std::move(created));
    }

    std::string out;
    for (const std::string& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

// The extension decides first; the signature is looked at only for other names. A new signature
// longer than four bytes would also need a longer head in serve_streamed.
std::string_view content_type(std::string_view path, std::string_view body) {
    const std::string_view ext = extension(path);
    if (equals_nocase(ext, ".html")) return "text/html";
    if (equals_nocase(ext, ".js")) return "text/javascript";
    if (equals_nocase(ext, ".css")) return "text/css";
    if (body.starts_with("wOF2")) return "application/font-woff";
    return "application/octet-stream";
}

namespace {

// Type and, for a page, policy; `head` is the body or at least its first bytes.
shell::AssetResponse headers_for(const AssetSet& set, std::string_view policy, const AssetEntry& entry,
                                 std::string_view head) {
    shell::AssetResponse response;
    // entry.path is used, not the request path, so a request that fell back to the root page gets
    // that page's type, policy and hashes.
    response.content_type = std::string(content_type(entry.path, head));
    if (is_page(entry.path))
        response.content_security_policy =
            complete_policy(policy, set.global_hashes, page_hashes_of(set, entry.path));
    return response;
}

}  // namespace

shell::Result<shell::AssetResponse> serve(const AssetSet& set, std::string_view policy,
                                          std::string_view request_path) {
    const AssetEntry* entry = resolve(set, request_path);
    if (entry == nullptr)
        return shell::fail(shell::ErrorKind::not_found, "asset not found: " + std::string(request_path));
    auto body = decompress(*entry);
    if (!body) return std::unexpected(std::move(body.error()));
    shell::AssetResponse response = headers_for(set, policy, *entry, *body);
    response.body = std::move(*body);
    return response;
}

shell::Result<shell::AssetResponse> serve_streamed(const AssetSet& set, std::string_view policy,
                                                   std::string_view request_path) {
    const AssetEntry* entry = resolve(set, request_path);
    if (entry == nullptr)
        return shell::fail(shell::ErrorKind::not_found, "asset not found: " + std::string(request_path));
    struct Body {
        explicit Body(const AssetEntry& entry) : reader(entry) {}
        AssetReader reader;
        std::string head;  // decoded early to tell the type; handed out first
        std::size_t head_given = 0;
    };
    // Shared ownership lets the reader closure outlive this call, and copies of the closure
    // advance the same decoder and head position.
    auto body = std::make_shared<Body>(*entry);
    // Only types known by their signature need the first bytes now.
    const std::string_view ext = extension(entry->path);
    if (!equals_nocase(ext, ".html") && !equals_nocase(ext, ".js") && !equals_nocase(ext, ".css")) {
        // Four bytes are enough for the "wOF2" test in content_type; a smaller asset asks for
        // less. These bytes have left the decoder, so the reader must hand them out before it
        // reads on.
        body->head.resize(std::min<std::size_t>(4, entry->served_size));
        std::size_t filled = 0;
        while (filled < body->head.size()) {
            auto got = body->reader.read(std::span(body->head).subspan(filled));
            if (!got) return std::unexpected(std::move(got.error()));
            if (*got == 0) break;
            filled += *got;
        }
        body->head.resize(filled);
    }

    shell::AssetResponse response = headers_for(set, policy, *entry, body->head);
    // Taken from the record, as the body is not fully decoded yet; AssetReader reports an error if
    // the stream turns out longer or shorter.
    response.body_size = entry->served_size;
    response.reader = [body](std::span<char> out) -> shell::Result<std::size_t> {
        if (body->head_given < body->head.size()) {
            // A buffer smaller than the head gets part of it, and head_given remembers how far:
            // with 4 bytes held and room for 3, the calls give 3 and then 1.
            const std::size_t n = std::min(out.size(), body->head.size() - body->head_given);
            std::copy_n(body->head.data() + body->head_given, n, out.data());
            body->head_given += n;
            return n;
        }
        return body->reader.read(out);
    };
    return response;
}

namespace {
const std::string& configured_policy() {
    // Built on the first request and kept for the life of the process; the language runs this
    // initialisation once even if several threads arrive together.
    static const std::string policy = content_security_policy();
    return policy;
}
}  // namespace

shell::Result<shell::AssetResponse> serve(std::string_view request_path) {
    return serve(builtin_assets(), configured_policy(), request_path);
}

shell::Result<shell::AssetResponse> serve_streamed(std::string_view request_path) {
    return serve_streamed(builtin_assets(), configured_policy(), request_path);
}

}  // namespace tavik
