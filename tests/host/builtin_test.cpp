// The set compiled into the application, checked against the folder it was
// packed from.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "host/config.hpp"
#include "host/serve.hpp"
#include "site.hpp"

namespace {

using tavik_test::read_bytes;
using tavik_test::sha256_source;

// Asset paths in these tests begin with '/', and that character is cut before each join: with
// operator/, an absolute right-hand side would replace the folder instead of extending it.
const std::filesystem::path dist = TAVIK_UI_DIST;

// The order of the members matters. Members are initialised as declared, and both script lists are
// parsed out of html, so html has to be read first.
struct Page {
    explicit Page(const char* name = "index.html") : html(read_bytes(dist / name)) {}
    std::string html;
    std::vector<std::string> modules = tavik_test::module_scripts(html);
    std::vector<std::string> inline_texts = tavik_test::inline_scripts(html);
};

// A wrong count is recorded without ending the test, and a page with no module script gives an
// empty string.
std::string app_script_path(const Page& page) {
    EXPECT_EQ(page.modules.size(), 1u) << "index.html should load one module script";
    return page.modules.empty() ? std::string() : page.modules.front();
}

// The equal counts matter as much as the lookups. The loop walks the folder, so a packed entry
// whose file is gone from there would show up in the count alone.
TEST(BuiltinAssets, HoldEveryBuiltFileWithItsBytes) {
    const auto files = tavik_test::list_files(dist);
    const auto& set = tavik::builtin_assets();
    ASSERT_EQ(set.entries.size(), files.size()) << "packed from a different build of " << dist;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const tavik::AssetEntry* entry = tavik::find_asset(set, path);
        // Fatal, because the entry is dereferenced on the next line.
        ASSERT_NE(entry, nullptr);
        const auto body = tavik::decompress(*entry);
        ASSERT_TRUE(body.has_value()) << body.error().message;
        EXPECT_EQ(*body, read_bytes(dist / path.substr(1)));
    }
}

// Recomputed here from the built files: a one-byte change of any script after
// packing shows up as a mismatch. Each page names its own module, never
// another page's.
TEST(BuiltinAssets, StoredHashesAreThoseOfEachPagesOwnScripts) {
    const auto& set = tavik::builtin_assets();
    EXPECT_TRUE(set.global_hashes.empty());
    std::vector<std::string> all_modules;
    for (const auto& entry : set.entries) {
        if (!entry.path.ends_with(".html")) continue;
        SCOPED_TRACE(entry.path);
        const Page page(std::string(entry.path.substr(1)).c_str());
        std::vector<std::string> expected;
        for (const std::string& module : page.modules) {
            // Absolute from the origin's root, or relative to the page's folder.
            const auto file = module.starts_with('/') ? dist / module.substr(1)
                                                      : (dist / entry.path.substr(1)).parent_path() / module;
            expected.push_back(sha256_source(read_bytes(file)));
            all_modules.push_back(module);
        }
        for (const std::string& text : page.inline_texts) expected.push_back(sha256_source(text));
        const auto stored = tavik::script_hashes(set, entry.path);
        EXPECT_EQ(std::vector<std::string>(stored.begin(), stored.end()), expected);

        // The check is sharp: the same text with one byte more is another hash.
        for (const std::string& text : page.inline_texts)
            EXPECT_EQ(std::ranges::count(stored, sha256_source(text + " ")), 0);
    }
    EXPECT_FALSE(all_modules.empty());
}

// The expected policy is put together from the built files, not from the stored hashes, so packing
// and serving are checked in one go. The whole string is compared, including the order of the
// hashes and the single spaces between them.
TEST(BuiltinAssets, StartPageCarriesTheCompletedPolicy) {
    const Page page;
    ASSERT_FALSE(page.inline_texts.empty()) << "index.html should have its inline pre-paint script";
    std::string script_src =
        "script-src 'self' " + sha256_source(read_bytes(dist / app_script_path(page).substr(1)));
    for (const std::string& text : page.inline_texts) script_src += " " + sha256_source(text);
    const std::string expected = tavik::content_security_policy() + "; " + script_src;

    const std::string app_path = app_script_path(page);
    // The script's path with its last character percent-encoded.
    char escape[4];
    // Three characters and the terminating NUL fill the four bytes: a path ending in 's' (0x73)
    // gives "%73". The cast keeps a byte above 0x7F from being widened to a negative number, which
    // would print more than two digits.
    std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(app_path.back()));
    const std::string encoded = app_path.substr(0, app_path.size() - 1) + escape;
    // Eight spellings that must all give the start page: the root, an empty request, a name
    // without its extension, a folder, an unknown path, and "%69", which decodes to the 'i' of
    // index.html.
    for (const std::string request :
         {"/", "", "/index.html", "/index", "/assets", "/assets/", "/no/such/page", "/%69ndex.html"}) {
        SCOPED_TRACE(request);
        const auto response = tavik::serve(request);
        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->body, page.html);
        EXPECT_EQ(response->content_type, "text/html");
        EXPECT_EQ(response->content_security_policy, expected);
    }
    // The content type tells whether the escape was decoded. An unknown name falls back to the
    // start page, as the loop above shows, so a path left undecoded would come back as text/html.
    const auto script = tavik::serve(encoded);
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->content_type, "text/javascript") << encoded;
}

TEST(BuiltinAssets, OtherAssetsAreTypedAndCarryNoPolicy) {
    for (const auto& entry : tavik::builtin_assets().entries) {
        // Pages are left out because they do carry a policy.
        if (entry.path.ends_with(".html")) continue;
        SCOPED_TRACE(entry.path);
        const auto response = tavik::serve(entry.path);
        ASSERT_TRUE(response.has_value());
        EXPECT_FALSE(response->content_security_policy.has_value());
        // Entries of another kind leave through the final continue. For them the test has checked
        // the missing policy but not the type.
        std::string expected;
        if (entry.path.ends_with(".js"))
            expected = "text/javascript";
        else if (entry.path.ends_with(".css"))
            expected = "text/css";
        // A fixture folder may hold a ".woff2" that is no font on purpose.
        else if (entry.path.ends_with(".woff2") && TAVIK_UI_FROM_NPM)
            expected = "application/font-woff";
        else
            continue;
        EXPECT_EQ(response->content_type, expected);
    }
}

// Only meaningful for the set built from ui/; a fixture folder has its own shape.
TEST(BuiltinAssets, HaveTheShapeOfTheUi) {
    if (!TAVIK_UI_FROM_NPM) GTEST_SKIP() << "packed from " << dist << ", not from the UI build";
    const auto& entries = tavik::builtin_assets().entries;
    // The name before the hash is the first group.
    // "/assets/inter-latin-wght-normal-AbCd1234.woff2" gives "inter-latin-wght-normal". The hash
    // itself may contain '-', and its fixed length of eight is what puts the cut in the right
    // place.
    const std::regex hashed_name("/assets/(.+)-[A-Za-z0-9_-]{8}\\.(js|css|woff2)");
    std::vector<std::string> fonts;
    int scripts = 0;
    int styles = 0;
    int pages = 0;
    for (const auto& entry : entries) {
        // A named copy, because the match results hold iterators into this string and are read
        // further down the chain.
        const std::string path(entry.path);
        std::smatch m;
        // The two pages are compared first, since their names carry no hash and would otherwise be
        // reported as unexpected.
        if (path == "/index.html" || path == "/circle.html")
            ++pages;
        else if (!std::regex_match(path, m, hashed_name))
            ADD_FAILURE() << "unexpected asset " << path;
        else if (m[2] == "js")
            ++scripts;
        else if (m[2] == "css")
            ++styles;
        else
            fonts.push_back(m[1]);
    }
    // The total follows from the parts: 2 pages, 3 scripts, 1 stylesheet and 18 fonts.
    EXPECT_EQ(entries.size(), 24u);
    EXPECT_EQ(pages, 2);
    // Each page's entry, and React with what both views share.
    EXPECT_EQ(scripts, 3);
    EXPECT_EQ(styles, 1);
    // The expected list is in alphabetical order, so the comparison does not depend on the order
    // of packing.
    std::ranges::sort(fonts);
    const std::vector<std::string> expected_fonts = {
        "inter-cyrillic-ext-wght-normal",    "inter-cyrillic-wght-normal",
        "inter-greek-ext-wght-normal",       "inter-greek-wght-normal",
        "inter-latin-ext-wght-normal",       "inter-latin-wght-normal",
        "inter-vietnamese-wght-normal",      "jetbrains-mono-cyrillic-wght-normal",
        "jetbrains-mono-greek-wght-normal",  "jetbrains-mono-latin-ext-wght-normal",
        "jetbrains-mono-latin-wght-normal",  "jetbrains-mono-vietnamese-wght-normal",
        "newsreader-latin-ext-wght-italic",  "newsreader-latin-ext-wght-normal",
        "newsreader-latin-wght-italic",      "newsreader-latin-wght-normal",
        "newsreader-vietnamese-wght-italic", "newsreader-vietnamese-wght-normal",
    };
    EXPECT_EQ(fonts, expected_fonts);

    // Text shrinks; the fonts are compressed inside already.
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.path);
        // Brotli's gain grows with size: React's module shrinks threefold, a page's small entry less.
        if (entry.path.ends_with(".js") && entry.served_size > 4096) {
            // A script of 10,000 bytes has to be stored in fewer than 5,000, one of 90,000 in
            // fewer than 30,000. Scripts of 4,096 bytes or less are not measured.
            EXPECT_LT(entry.stored.size() * (entry.served_size > 65536 ? 3 : 2), entry.served_size);
        }
        if (entry.path.ends_with(".woff2")) {
            // A font may grow a little when packed: one of 20,000 bytes may take up to 20,063.
            EXPECT_LT(entry.stored.size(), entry.served_size + 64);
        }
    }
}

// The circle window's page loads React and the circle view only: neither
// the main page's entry nor anything only that entry uses.
TEST(BuiltinAssets, CirclePageLoadsNothingOfTheMainView) {
    if (!TAVIK_UI_FROM_NPM) GTEST_SKIP() << "packed from " << dist << ", not from the UI build";
    const Page index_page;
    const Page circle("circle.html");
    ASSERT_EQ(circle.modules.size(), 1u);
    ASSERT_EQ(index_page.modules.size(), 1u);
    EXPECT_NE(circle.modules.front(), index_page.modules.front());

    // Every script the circle page names, and what those import in turn.
    const std::regex reference("/?assets/[A-Za-z0-9_.-]+\\.js");
    std::vector<std::string> loaded;
    std::vector<std::string> queue{circle.html};
    while (!queue.empty()) {
        const std::string text = std::move(queue.back());
        queue.pop_back();
        for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
            std::string name = it->str();
            if (name.front() != '/') name.insert(0, "/");
            if (std::ranges::count(loaded, name)) continue;
            loaded.push_back(name);
            queue.push_back(read_bytes(dist / name.substr(1)));
        }
    }
    EXPECT_EQ(std::ranges::count(loaded, index_page.modules.front()), 0)
        << "the circle page loads the main view";
    EXPECT_GE(loaded.size(), 2u);
    for (const std::string& name : loaded) {
        SCOPED_TRACE(name);
        const std::string text = read_bytes(dist / name.substr(1));
        // The desk's navigation is the main view's alone.
        EXPECT_EQ(text.find("ov-tree"), std::string::npos);
    }

    // Its policy carries its own scripts, and not the main view's.
    const auto response = tavik::serve("/circle.html");
    ASSERT_TRUE(response.has_value());
    ASSERT_FALSE(circle.inline_texts.empty());
    ASSERT_TRUE(response->content_security_policy.has_value());
    const std::string& policy = *response->content_security_policy;
    for (const std::string& text : circle.inline_texts)
        EXPECT_NE(policy.find(sha256_source(text)), std::string::npos);
    EXPECT_NE(policy.find(sha256_source(read_bytes(dist / circle.modules.front().substr(1)))),
              std::string::npos);
    EXPECT_EQ(policy.find(sha256_source(read_bytes(dist / index_page.modules.front().substr(1)))),
              std::string::npos)
        << policy;
}

}  // namespace
