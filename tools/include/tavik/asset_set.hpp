#pragma once

// The shape of a compiled-in asset set, as the packer writes it. Plain
// constant data: safe to read from any thread, nothing allocated.

#include <cstddef>
#include <span>
#include <string_view>

namespace tavik {

struct AssetEntry {
    std::string_view path;                  // absolute within the origin, e.g. "/index.html"
    std::span<const unsigned char> stored;  // Brotli stream
    std::size_t served_size = 0;            // bytes after decompression
};

struct PageHashes {
    std::string_view page;  // asset path of an HTML page
    // Its module scripts, then its inline scripts; hash-source form.
    std::span<const std::string_view> hashes;
};

struct AssetSet {
    // Exact-path lookup; the packer backs it with a perfect hash.
    const AssetEntry* (*lookup)(std::string_view path) = nullptr;
    std::span<const AssetEntry> entries;
    // Applied to every HTML page. The packer leaves it empty: each page loads
    // its own application script, so each page's list names it.
    std::span<const std::string_view> global_hashes;
    std::span<const PageHashes> page_hashes;
};

// The set built from the UI; defined by the generated sources of tavik_assets.
[[nodiscard]] const AssetSet& builtin_assets();

}  // namespace tavik
