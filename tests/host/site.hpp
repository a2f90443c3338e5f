/*
 * Gives tests expected values taken straight from the files: paths, bytes, hash sources and the
 * scripts of a page. Both script finders first drop HTML comments and then match tags with regular
 * expressions. The helpers keep no state between calls.
 */
#pragma once

// Reading a built folder the way a browser would see it, independently of
// the packer: files, SHA-256 hash sources, the page's scripts.

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace tavik_test {

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The result includes the single quotes, as a policy writes it.
inline std::string sha256_source(const std::string& bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()),
                      static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    // Goes in as the buffer size and comes back as the digest length.
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, length);
    std::string out = "'sha256-" + std::string(base64) + "'";
    g_free(base64);
    return out;
}

// Every file below root, as "/relative/path", sorted.
inline std::vector<std::string> list_files(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            out.push_back("/" + std::filesystem::relative(entry.path(), root).generic_string());
    std::ranges::sort(out);
    return out;
}

// The match is lazy, so it ends at the first "-->" and keeps text between two comments.
inline std::string without_comments(const std::string& html) {
    return std::regex_replace(html, std::regex("<!--[\\s\\S]*?-->"), "");
}

// Texts of the script elements that carry no src attribute.
inline std::vector<std::string> inline_scripts(const std::string& html) {
    const std::regex element("<script(\\s[^>]*)?>([\\s\\S]*?)</script>", std::regex::icase);
    std::vector<std::string> out;
    // Needs a name: the matches point into this string, and a temporary would be gone before the
    // loop.
    const std::string text = without_comments(html);
    for (std::sregex_iterator it(text.begin(), text.end(), element), end; it != end; ++it)
        if (!std::regex_search((*it)[1].str(), std::regex("\\ssrc\\s*=", std::regex::icase)))
            out.push_back((*it)[2].str());
    return out;
}

// src of the page's module scripts.
inline std::vector<std::string> module_scripts(const std::string& html) {
    // Expects type before src, both in double quotes.
    const std::regex element("<script\\s[^>]*type=\"module\"[^>]*\\ssrc=\"([^\"]+)\"", std::regex::icase);
    std::vector<std::string> out;
    const std::string text = without_comments(html);
    for (std::sregex_iterator it(text.begin(), text.end(), element), end; it != end; ++it)
        out.push_back((*it)[1].str());
    return out;
}

}  // namespace tavik_test
