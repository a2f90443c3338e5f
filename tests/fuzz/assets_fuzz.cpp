// Resolution of request paths against the compiled-in asset set: every path
// resolves to an entry of the set, and a path naming an asset exactly (after
// percent-decoding) gets that asset.
#include <string>
#include <string_view>

#include "fuzz.hpp"
#include "host/serve.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const AssetSet& set = builtin_assets();

    const std::string decoded = percent_decode(path);
    tavik::fuzz::check(decoded.size() <= path.size(), "decoding made the path longer");

    const AssetEntry* entry = resolve(set, path);
    tavik::fuzz::check(entry != nullptr, "a path resolved to nothing");
    tavik::fuzz::check(entry >= set.entries.data() && entry < set.entries.data() + set.entries.size(),
                       "a path resolved outside the set");
    std::string exact = path.ends_with('/') ? percent_decode(path.substr(0, path.size() - 1)) : decoded;
    if (!exact.starts_with('/')) exact.insert(exact.begin(), '/');
    if (const AssetEntry* named = find_asset(set, exact); named != nullptr && exact != "/")
        tavik::fuzz::check(entry == named, "a path naming an asset got another one");
    (void)content_type(entry->path, {});
    return 0;
}
