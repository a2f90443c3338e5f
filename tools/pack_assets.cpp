// pack_assets: turns the UI's built folder into C++ sources that compile the
// whole set into the executable.
//
//   pack_assets --dist DIR --out DIR --name BASE --symbol NS::FUNCTION
//
// writes OUT/BASE.cpp (Brotli streams, the entry table, the script hashes),
// OUT/BASE.gperf (the keys; gperf turns it into OUT/BASE_lookup.inc, which
// BASE.cpp includes) and OUT/BASE.manifest.json (sizes and hashes, for
// notes and benchmarks).

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

template <class T>
using Expected = std::expected<T, std::string>;

struct Options {
    fs::path dist;
    fs::path out;
    std::string name;
    std::string symbol;
};

struct Asset {
    std::string key;  // "/" + path relative to the dist folder
    Bytes served;
    Bytes stored;
};

struct ScriptTag {
    std::map<std::string, std::string> attributes;  // names lower-cased
    std::string text;                               // exactly what stands between the tags
};

void progress(const std::string& line) { std::printf("pack_assets: %s\n", line.c_str()); }

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "pack_assets: error: %s\n", message.c_str());
    std::exit(1);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i]) return false;
    return true;
}

std::size_t find_nocase(std::string_view text, std::string_view word, std::size_t from) {
    for (std::size_t i = from; i + word.size() <= text.size(); ++i)
        if (starts_with_nocase(text, i, word)) return i;
    return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Enough of HTML for pages a bundler writes: comments are skipped, quoted
// attribute values may hold '>', and a script's text runs to the first
// "</script" whatever its case.
Expected<std::vector<ScriptTag>> scan_scripts(std::string_view html) {
    std::vector<ScriptTag> scripts;
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) break;
        if (html.substr(lt, 4) == "<!--") {
            const std::size_t end = html.find("-->", lt + 4);
            if (end == std::string_view::npos) return std::unexpected("unterminated comment");
            i = end + 3;
            continue;
        }
        const bool opens_script = starts_with_nocase(html, lt, "<script") && lt + 7 < html.size() &&
                                  (is_space(html[lt + 7]) || html[lt + 7] == '>' || html[lt + 7] == '/');
        if (!opens_script) {
            i = lt + 1;
            continue;
        }
        ScriptTag tag;
        std::size_t p = lt + 7;
        bool closed = false;
        while (p < html.size()) {
            while (p < html.size() && (is_space(html[p]) || html[p] == '/')) ++p;
            if (p >= html.size()) break;
            if (html[p] == '>') {
                closed = true;
                ++p;
                break;
            }
            std::string name;
            while (p < html.size() && !is_space(html[p]) && html[p] != '=' && html[p] != '>' &&
                   html[p] != '/')
                name += lower(html[p++]);
            while (p < html.size() && is_space(html[p])) ++p;
            std::string value;
            if (p < html.size() && html[p] == '=') {
                ++p;
                while (p < html.size() && is_space(html[p])) ++p;
                if (p < html.size() && (html[p] == '"' || html[p] == '\'')) {
                    const char quote = html[p++];
                    const std::size_t end = html.find(quote, p);
                    if (end == std::string_view::npos) return std::unexpected("unterminated attribute value");
                    value = std::string(html.substr(p, end - p));
                    p = end + 1;
                } else {
                    while (p < html.size() && !is_space(html[p]) && html[p] != '>') value += html[p++];
                }
            }
            if (!name.empty()) tag.attributes.emplace(std::move(name), std::move(value));
        }
        if (!closed) return std::unexpected("unterminated <script> tag");
        const std::size_t end = find_nocase(html, "</script", p);
        if (end == std::string_view::npos) return std::unexpected("<script> without </script>");
        tag.text = std::string(html.substr(p, end - p));
        scripts.push_back(std::move(tag));
        const std::size_t gt = html.find('>', end);
        i = gt == std::string_view::npos ? html.size() : gt + 1;
    }
    return scripts;
}

// The policy's hash-source form: 'sha256-<padded standard Base64>'.
std::string hash_source(std::string_view bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()),
                      static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, length);
    std::string source = "'sha256-" + std::string(base64) + "'";
    g_free(base64);
    return source;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

BrotliEncoderMode mode_for(std::string_view key) {
    if (ends_with(key, ".woff2")) return BROTLI_MODE_FONT;
    if (ends_with(key, ".html") || ends_with(key, ".js") || ends_with(key, ".css")) return BROTLI_MODE_TEXT;
    return BROTLI_MODE_GENERIC;
}

Expected<Bytes> compress(const Asset& asset) {
    std::size_t size = BrotliEncoderMaxCompressedSize(asset.served.size());
    if (size == 0) size = asset.served.size() + 1024;
    Bytes out(size, '\0');
    const bool ok =
        BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode_for(asset.key),
                              asset.served.size(), reinterpret_cast<const std::uint8_t*>(asset.served.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (!ok) return std::unexpected("Brotli could not compress " + asset.key);
    out.resize(size);
    // The running program trusts these streams; prove them once here.
    Bytes back(asset.served.size(), '\0');
    std::size_t back_size = back.size();
    const auto result = BrotliDecoderDecompress(out.size(), reinterpret_cast<const std::uint8_t*>(out.data()),
                                                &back_size, reinterpret_cast<std::uint8_t*>(back.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || back_size != asset.served.size() || back != asset.served)
        return std::unexpected("Brotli round trip failed for " + asset.key);
    return out;
}

Expected<Bytes> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Expected<std::vector<Asset>> read_dist(const fs::path& dist) {
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) return std::unexpected("no such folder: " + dist.string());
    std::vector<Asset> assets;
    for (fs::recursive_directory_iterator it(dist, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        auto bytes = read_file(it->path());
        if (!bytes) return std::unexpected(bytes.error());
        assets.push_back({"/" + fs::relative(it->path(), dist).generic_string(), std::move(*bytes), {}});
    }
    if (ec) return std::unexpected("cannot list " + dist.string() + ": " + ec.message());
    std::ranges::sort(assets, {}, &Asset::key);
    return assets;
}

// Where a page's src attribute points inside the set: absolute from the
// origin's root, or relative to the page's folder ("." and ".." resolved, as
// the browser does; ".." stops at the root).
std::string resolve_src(std::string_view page_key, std::string_view src) {
    std::string key(src.substr(0, src.find_first_of("?#")));
    if (!key.starts_with("/")) {
        const std::size_t slash = page_key.rfind('/');
        key.insert(0, page_key.substr(0, slash + 1));
    }
    std::vector<std::string_view> segments;
    const std::string_view path = key;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string_view segment : segments) {
        out += '/';
        out += segment;
    }
    return out.empty() ? "/" : out;
}

// No global list: each page's policy names its own scripts, and the pages load
// different application scripts.
struct Hashes {
    // Per page: its module scripts, then its inline scripts. Only pages with any.
    std::map<std::string, std::vector<std::string>> pages;
};

Expected<Hashes> compute_hashes(const std::vector<Asset>& assets) {
    Hashes hashes;
    const auto find = [&](std::string_view key) -> const Asset* {
        const auto it = std::ranges::find(assets, key, &Asset::key);
        return it == assets.end() ? nullptr : &*it;
    };
    for (const Asset& asset : assets) {
        if (!ends_with(asset.key, ".html")) continue;
        auto scripts = scan_scripts(asset.served);
        if (!scripts) return std::unexpected(asset.key + ": " + scripts.error());
        std::vector<std::string> modules;
        std::vector<std::string> inline_scripts;
        for (const ScriptTag& tag : *scripts) {
            const auto src = tag.attributes.find("src");
            if (src == tag.attributes.end()) {
                inline_scripts.push_back(hash_source(tag.text));
                continue;
            }
            // The page's application script: a module it loads.
            const auto type = tag.attributes.find("type");
            if (type == tag.attributes.end() || type->second != "module") continue;
            const std::string target = resolve_src(asset.key, src->second);
            const Asset* script = find(target);
            if (script == nullptr)
                return std::unexpected(asset.key + " loads " + src->second + ", which is not in the set");
            modules.push_back(hash_source(script->served));
        }
        if (modules.empty() && inline_scripts.empty()) continue;
        auto& list = hashes.pages[asset.key];
        list = std::move(modules);
        list.insert(list.end(), inline_scripts.begin(), inline_scripts.end());
    }
    return hashes;
}

// A quoted string literal with backslash escapes. C++ also needs '?' escaped
// (trigraphs); gperf's own quoting does not know that escape.
std::string quoted(std::string_view text, bool escape_question) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7f || (escape_question && c == '?')) {
            // Octal escapes take at most three digits, so a following digit is safe.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string cpp_string(std::string_view text) { return quoted(text, true); }
std::string gperf_string(std::string_view text) { return quoted(text, false); }

struct Symbol {
    std::string ns;  // may be empty
    std::string function;
};

Expected<Symbol> split_symbol(std::string_view symbol) {
    const auto is_ident = [](std::string_view part) {
        if (part.empty() || (part[0] >= '0' && part[0] <= '9')) return false;
        return std::ranges::all_of(part, [](char c) {
            return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
    };
    Symbol out;
    const std::size_t cut = symbol.rfind("::");
    out.function = std::string(cut == std::string_view::npos ? symbol : symbol.substr(cut + 2));
    if (cut != std::string_view::npos) out.ns = std::string(symbol.substr(0, cut));
    if (!is_ident(out.function)) return std::unexpected("bad --symbol: " + std::string(symbol));
    std::string_view rest = out.ns;
    while (!rest.empty()) {
        const std::size_t sep = rest.find("::");
        if (!is_ident(rest.substr(0, sep))) return std::unexpected("bad --symbol: " + std::string(symbol));
        rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 2);
    }
    return out;
}

std::string lookup_class(const Options& options) { return "Lookup_" + options.name; }

std::string write_cpp(const Options& options, const Symbol& symbol, const std::vector<Asset>& assets,
                      const Hashes& hashes) {
    std::ostringstream o;
    o << "// Generated by pack_assets from " << options.dist.filename().string() << "; do not edit.\n"
      << "#include <cstddef>\n#include <span>\n#include <string.h>\n#include <string_view>\n\n"
      << "#include \"tavik/asset_set.hpp\"\n\nnamespace {\n\n";
    for (std::size_t n = 0; n < assets.size(); ++n) {
        o << "// " << assets[n].key << ": " << assets[n].stored.size() << " stored, "
          << assets[n].served.size() << " served\n";
        o << "constexpr unsigned char stored_" << n << "[] = {";
        const Bytes& bytes = assets[n].stored;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i % 24 == 0) o << "\n    ";
            o << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
        }
        o << "\n};\n";
    }
    o << "\nconstexpr tavik::AssetEntry entries[] = {\n";
    for (std::size_t n = 0; n < assets.size(); ++n)
        o << "    {" << cpp_string(assets[n].key) << ", stored_" << n << ", " << assets[n].served.size()
          << "u},\n";
    o << "};\n\n";

    // gperf's table does the search; its slots point back into entries[].
    o << "#pragma GCC diagnostic push\n"
      << "#pragma GCC diagnostic ignored \"-Wconversion\"\n"
      << "#pragma GCC diagnostic ignored \"-Wmissing-field-initializers\"\n"
      << "#pragma GCC diagnostic ignored \"-Wshadow\"\n"
      << "#include \"" << options.name << "_lookup.inc\"\n"
      << "#pragma GCC diagnostic pop\n\n"
      << "const tavik::AssetEntry* lookup(std::string_view path) {\n"
      << "    const AssetKey* key = " << lookup_class(options) << "::find(path.data(), path.size());\n"
      << "    return key == nullptr ? nullptr : &entries[key->index];\n}\n\n";

    std::size_t page_n = 0;
    for (const auto& [page, list] : hashes.pages) {
        o << "constexpr std::string_view page_hashes_" << page_n++ << "[] = {\n";
        for (const std::string& h : list) o << "    " << cpp_string(h) << ",\n";
        o << "};\n";
    }
    o << "constexpr tavik::PageHashes page_hashes[] = {\n";
    page_n = 0;
    for (const auto& [page, list] : hashes.pages)
        o << "    {" << cpp_string(page) << ", page_hashes_" << page_n++ << "},\n";
    if (hashes.pages.empty()) o << "    {},  // keeps the array non-empty\n";
    o << "};\n\n";

    o << "constexpr tavik::AssetSet asset_set{\n"
      << "    lookup,\n"
      << "    entries,\n"
      << "    std::span<const std::string_view>{},  // no global hashes\n"
      << "    std::span<const tavik::PageHashes>(page_hashes, " << hashes.pages.size() << "u),\n"
      << "};\n\n}  // namespace\n\n";
    if (!symbol.ns.empty()) o << "namespace " << symbol.ns << " {\n";
    o << "const tavik::AssetSet& " << symbol.function << "() { return asset_set; }\n";
    if (!symbol.ns.empty()) o << "}  // namespace " << symbol.ns << "\n";
    return o.str();
}

std::string write_gperf(const Options& options, const std::vector<Asset>& assets) {
    std::ostringstream o;
    o << "%language=C++\n"
      << "%define class-name " << lookup_class(options) << "\n"
      << "%define lookup-function-name find\n"
      << "%define initializer-suffix ,0\n"
      << "%struct-type\n%readonly-tables\n%compare-lengths\n%enum\n"
      << "struct AssetKey { const char* name; unsigned index; };\n%%\n";
    for (std::size_t n = 0; n < assets.size(); ++n) o << gperf_string(assets[n].key) << ", " << n << "\n";
    o << "%%\n";
    return o.str();
}

std::string write_manifest(const Options& options, const std::vector<Asset>& assets, const Hashes& hashes) {
    nlohmann::ordered_json manifest;
    manifest["dist"] = options.dist.string();
    std::size_t stored = 0;
    std::size_t served = 0;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Asset& asset : assets) {
        list.push_back(
            {{"path", asset.key}, {"stored", asset.stored.size()}, {"served", asset.served.size()}});
        stored += asset.stored.size();
        served += asset.served.size();
    }
    manifest["count"] = assets.size();
    manifest["stored"] = stored;
    manifest["served"] = served;
    manifest["assets"] = std::move(list);
    manifest["page_hashes"] = hashes.pages;
    return manifest.dump(2) + "\n";
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) die("cannot write " + path.string());
}

Options parse_args(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) die("missing value after " + std::string(flag));
        const std::string value = argv[++i];
        if (flag == "--dist")
            options.dist = value;
        else if (flag == "--out")
            options.out = value;
        else if (flag == "--name")
            options.name = value;
        else if (flag == "--symbol")
            options.symbol = value;
        else
            die("unknown option " + std::string(flag));
    }
    if (options.dist.empty() || options.out.empty() || options.name.empty() || options.symbol.empty())
        die("usage: pack_assets --dist DIR --out DIR --name BASE --symbol NS::FUNCTION");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_args(argc, argv);
    const auto symbol = split_symbol(options.symbol);
    if (!symbol) die(symbol.error());
    if (!split_symbol(options.name)) die("bad --name: " + options.name);

    progress("reading " + options.dist.string());
    auto assets = read_dist(options.dist);
    if (!assets) die(assets.error());
    if (assets->empty()) die(options.dist.string() + " holds no files; build the UI first");
    if (std::ranges::find(*assets, std::string_view("/index.html"), &Asset::key) == assets->end())
        die(options.dist.string() + " has no index.html: every request falls back to it");

    std::size_t stored = 0;
    std::size_t served = 0;
    for (Asset& asset : *assets) {
        auto packed = compress(asset);
        if (!packed) die(packed.error());
        asset.stored = std::move(*packed);
        stored += asset.stored.size();
        served += asset.served.size();
    }
    const auto hashes = compute_hashes(*assets);
    if (!hashes) die(hashes.error());

    std::error_code ec;
    fs::create_directories(options.out, ec);
    if (ec) die("cannot create " + options.out.string() + ": " + ec.message());
    write_text(options.out / (options.name + ".cpp"), write_cpp(options, *symbol, *assets, *hashes));
    write_text(options.out / (options.name + ".gperf"), write_gperf(options, *assets));
    write_text(options.out / (options.name + ".manifest.json"), write_manifest(options, *assets, *hashes));

    std::size_t script_hashes = 0;
    for (const auto& [page, list] : hashes->pages) script_hashes += list.size();
    progress(std::to_string(assets->size()) + " files, " + std::to_string(stored) + " bytes stored for " +
             std::to_string(served) + " served; " + std::to_string(script_hashes) + " script hash(es) in " +
             std::to_string(hashes->pages.size()) + " page(s)");
    return 0;
}
