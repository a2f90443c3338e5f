#pragma once

// Answers requests of the application's origin from a compiled-in asset set.
// Every step is a plain function of its inputs, so each can be checked alone;
// the set is a parameter, so the steps run on a fixture as well as on the
// real one.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.hpp"
#include "shell/result.hpp"
#include "shell/text.hpp"
#include "tavik/asset_set.hpp"

namespace tavik {

// Exact path, with its leading "/"; no fallbacks.
[[nodiscard]] const AssetEntry* find_asset(const AssetSet& set, std::string_view path);

// The global hashes followed by the page's own (none for a page without
// inline scripts).
[[nodiscard]] std::vector<std::string_view> script_hashes(const AssetSet& set, std::string_view page);

// "%41" becomes "A"; a '%' not followed by two hex digits stays as it is.
using shell::percent_decode;

// The request path turned into the asset that answers it: the exact path,
// then path + ".html", then path + "/index.html", then the start page.
// Null only when the set has no start page.
[[nodiscard]] const AssetEntry* resolve(const AssetSet& set, std::string_view request_path);

// The served bytes, in a buffer of their own.
[[nodiscard]] shell::Result<std::string> decompress(const AssetEntry& entry);

// Decodes one asset piece by piece, as its reader asks. A stream that is
// corrupt, cut short, or longer or shorter than the table says ends in an
// error, never in a read that waits for more.
class AssetReader {
public:
    explicit AssetReader(const AssetEntry& entry);
    ~AssetReader();
    AssetReader(const AssetReader&) = delete;
    AssetReader& operator=(const AssetReader&) = delete;

    // Writes up to out.size() bytes; 0 once the whole body was read.
    [[nodiscard]] shell::Result<std::size_t> read(std::span<char> out);

private:
    [[nodiscard]] shell::Error broken(std::string_view why) const;

    const AssetEntry& entry_;
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    std::size_t consumed_ = 0;
    std::size_t produced_ = 0;
    bool finished_ = false;
};

// Adds the script hashes to script-src (creating it, and adding 'self' if it
// is missing). Without any hash the policy is returned as it is.
[[nodiscard]] std::string complete_policy(std::string_view policy,
                                          std::span<const std::string_view> global_hashes,
                                          std::span<const std::string_view> page_hashes);

// By extension for .html, .js and .css; otherwise by a WOFF2 signature;
// otherwise application/octet-stream.
[[nodiscard]] std::string_view content_type(std::string_view path, std::string_view body);

// All the steps: resolve, decompress, type, and for a page the policy header.
[[nodiscard]] shell::Result<shell::AssetResponse> serve(const AssetSet& set, std::string_view policy,
                                                        std::string_view request_path);

// The same answer with a body that is decoded while it is read: only the
// lookup, the type and the policy are worked out on the calling thread.
[[nodiscard]] shell::Result<shell::AssetResponse> serve_streamed(const AssetSet& set, std::string_view policy,
                                                                 std::string_view request_path);

// The application's server: the built-in set under the configured policy.
[[nodiscard]] shell::Result<shell::AssetResponse> serve(std::string_view request_path);
[[nodiscard]] shell::Result<shell::AssetResponse> serve_streamed(std::string_view request_path);

}  // namespace tavik
