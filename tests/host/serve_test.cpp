/*
 * Checks how packed assets are found, unpacked and turned into responses, comparing the results
 * with the fixture files read from disk. The first tests use the set from fixture_assets(); the
 * HandMadeSet tests build their own small sets to reach damaged streams, wrong sizes and a missing
 * start page. Such a set is looked up through hand_lookup(), which takes no set as argument, so
 * current_hand_set has to point at it while it is in use. The streaming tests read bodies through
 * drain(), which turns an endless reader into an error.
 */
#include "host/serve.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "host/config.hpp"
#include "site.hpp"

namespace tavik_test {
const tavik::AssetSet& fixture_assets();
}

namespace {

using tavik_test::fixture_assets;
using tavik_test::read_bytes;
using tavik_test::sha256_source;

const std::filesystem::path site = TAVIK_FIXTURE_SITE;

// The inline scripts of the fixture pages, exactly as written between the tags.
const std::string index_inline =
    "document.documentElement.dataset.theme = localStorage.getItem(\"k\") === \"dark\" ? \"dark\" : "
    "\"paper\";";
const std::string docs_inline_1 = "window.one = 1;";
// The new lines at both ends belong to the hashed text; leaving them out gives a different hash.
const std::string docs_inline_2 = "\n  window.two = 2;\n";

std::string app_hash() { return sha256_source(read_bytes(site / "assets/app-Fx1.js")); }
std::string docs_hash() { return sha256_source(read_bytes(site / "assets/docs-Fx1.js")); }

TEST(FixturePack, HoldsEveryFileOfTheFolderWithItsBytes) {
    const auto files = tavik_test::list_files(site);
    const auto& set = fixture_assets();
    ASSERT_EQ(set.entries.size(), files.size());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const tavik::AssetEntry* entry = tavik::find_asset(set, path);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->path, path);
        const auto body = tavik::decompress(*entry);
        ASSERT_TRUE(body.has_value()) << body.error().message;
        // Asset paths begin with "/". That is cut off before joining, because appending an
        // absolute path to a std::filesystem::path replaces the left side.
        EXPECT_EQ(*body, read_bytes(site / path.substr(1)));
    }
}

TEST(FixturePack, TextIsStoredSmallerThanServed) {
    const auto* script = tavik::find_asset(fixture_assets(), "/index.html");
    ASSERT_NE(script, nullptr);
    EXPECT_LT(script->stored.size(), script->served_size);
}

TEST(FixturePack, ScriptHashesFollowTheScriptsOfEachPage) {
    const auto& set = fixture_assets();
    const std::string app = app_hash();
    struct Case {
        std::string page;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // The commented-out script of index.html is not a script.
        {"/index.html", {app, sha256_source(index_inline)}},
        // Its own module (a relative src), not the start page's; then an upper-case
        // tag, '>' inside a quoted attribute, text with new lines.
        {"/docs/index.html", {docs_hash(), sha256_source(docs_inline_1), sha256_source(docs_inline_2)}},
        {"/about.html", {}},
        {"/not-a-page.html", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // A path that is not in the set has no hashes; it does not get those of the start page,
        // although resolve() would answer it with that page.
        const auto got = tavik::script_hashes(set, c.page);
        // Compared as a sequence, so the order of the hashes counts as well.
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.expected);
    }
}

TEST(FixturePack, HashesAreHashSources) {
    // A SHA-256 digest is 32 bytes: ten groups of three give 40 base64 characters, and the last
    // two bytes give three more and one "=", hence 43 and the fixed sign.
    const std::regex form("'sha256-[A-Za-z0-9+/]{43}='");
    for (const auto h : tavik::script_hashes(fixture_assets(), "/docs/index.html"))
        EXPECT_TRUE(std::regex_match(std::string(h), form)) << h;
}

// Lookup takes the path as it stands. The start page, the percent-decoding and the dropped "/"
// belong to resolve(), which finds an asset for "/" and "/assets/two%20words.txt" where this finds
// nothing.
TEST(FindAsset, MatchesExactPathsOnly) {
    const struct {
        const char* path;
        bool found;
    } cases[] = {
        {"/index.html", true},
        {"/assets/two words.txt", true},
        {"/assets/empty.txt", true},
        {"index.html", false},
        {"/index.htm", false},
        {"/index.html/", false},
        {"/INDEX.HTML", false},
        {"", false},
        {"/", false},
        {"/assets", false},
        {"/assets/two%20words.txt", false},
        {"/assets/app-Fx1.js-and-then-a-much-longer-tail-than-any-key", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavik::find_asset(fixture_assets(), c.path) != nullptr, c.found) << c.path;
}

TEST(PercentDecode, DecodesValidEscapesAndKeepsTheRest) {
    // The fields are std::string rather than const char*, so that the decoded NUL of "%00x" can be
    // part of the expected text.
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},         {"%41", "A"},           {"%4a%4A", "JJ"}, {"a%20b", "a b"},
        {"%2F", "/"},     {"%C3%A9", "\xC3\xA9"}, {"%", "%"},       {"%4", "%4"},
        {"100%", "100%"}, {"%zz", "%zz"},         {"%%41", "%A"},   {"%00x", std::string("\0x", 2)},
    };
    // In "%%41" the first sign starts no valid escape and is kept, then "%41" becomes "A".
    for (const auto& c : cases) EXPECT_EQ(tavik::percent_decode(c.in), c.out) << c.in;
}

// The rows fix an order of steps: drop one trailing "/", decode, look up the path as it is, then
// with ".html" or "/index.html" added, and at last fall back to the start page. "/docs/" becomes
// "/docs", which "/docs/index.html" answers. Decoding after the drop is why "/assets/raw.bin%2F"
// keeps its "/" and ends at the start page.
TEST(Resolve, FindsTheAssetThatAnswersAPath) {
    const struct {
        const char* request;
        const char* resolved;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},  // through ".html"
        {"/about", "/about.html"},
        {"/about/", "/about.html"},     // one trailing "/" is dropped
        {"/docs", "/docs/index.html"},  // through "/index.html"
        {"/docs/", "/docs/index.html"},
        {"/assets", "/index.html"},  // a folder: both tries fail
        {"/no/such/thing.png", "/index.html"},
        {"/assets/two%20words.txt", "/assets/two words.txt"},
        {"/assets/app%2DFx1.js", "/assets/app-Fx1.js"},
        {"/%61bout", "/about.html"},
        {"assets/raw.bin", "/assets/raw.bin"},  // no leading "/" to drop
        {"/assets/app-Fx1.js/", "/assets/app-Fx1.js"},
        {"/assets/app-Fx1.js//", "/index.html"},  // only one "/" is dropped
        {"/assets/app-Fx1.JS", "/index.html"},    // paths are case-sensitive
        {"/assets/raw.bin%2F", "/index.html"},    // decoded after the "/" is dropped
    };
    for (const auto& c : cases) {
        const tavik::AssetEntry* entry = tavik::resolve(fixture_assets(), c.request);
        ASSERT_NE(entry, nullptr) << c.request;
        EXPECT_EQ(entry->path, c.resolved) << c.request;
    }
}

TEST(Serve, TypesBodiesAndPolicyHeaders) {
    const std::string policy = tavik::content_security_policy();
    const std::string app = app_hash();
    // In this table the pages carry a policy and the other files leave it empty. The expected
    // strings append "; script-src ...", which is right as long as the configured policy has no
    // script-src of its own and does not end in a separator.
    const struct {
        const char* request = nullptr;
        const char* file = nullptr;
        const char* type = nullptr;
        std::optional<std::string> csp;
    } cases[] = {
        {"/", "index.html", "text/html",
         policy + "; script-src 'self' " + app + " " + sha256_source(index_inline)},
        // No script of its own: the policy as configured.
        {"/about", "about.html", "text/html", policy},
        {"/docs/", "docs/index.html", "text/html",
         policy + "; script-src 'self' " + docs_hash() + " " + sha256_source(docs_inline_1) + " " +
             sha256_source(docs_inline_2)},
        {"/assets/app-Fx1.js", "assets/app-Fx1.js", "text/javascript", std::nullopt},
        {"/assets/app-Fx1.css", "assets/app-Fx1.css", "text/css", std::nullopt},
        {"/assets/face-Fx1.woff2", "assets/face-Fx1.woff2", "application/font-woff", std::nullopt},
        // The signature decides, not the name.
        {"/assets/face-data.bin", "assets/face-data.bin", "application/font-woff", std::nullopt},
        {"/assets/fake.woff2", "assets/fake.woff2", "application/octet-stream", std::nullopt},
        {"/assets/raw.bin", "assets/raw.bin", "application/octet-stream", std::nullopt},
        {"/assets/two%20words.txt", "assets/two words.txt", "application/octet-stream", std::nullopt},
        {"/assets/empty.txt", "assets/empty.txt", "application/octet-stream", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto response = tavik::serve(fixture_assets(), policy, c.request);
        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->body, read_bytes(site / c.file));
        EXPECT_EQ(response->content_type, c.type);
        EXPECT_EQ(response->content_security_policy, c.csp);
    }
}

TEST(Serve, EachRequestGetsItsOwnBuffer) {
    auto first = tavik::serve(fixture_assets(), "default-src 'self'", "/assets/app-Fx1.js");
    ASSERT_TRUE(first.has_value());
    first->body.assign("changed");
    const auto second = tavik::serve(fixture_assets(), "default-src 'self'", "/assets/app-Fx1.js");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->body, read_bytes(site / "assets/app-Fx1.js"));
}

// Extensions are matched without regard to case and outrank the body. The name ".woff2" is not
// enough by itself: the body must begin with all four bytes of "wOF2", so "wOF" falls through to
// the general type. "/dir.js/file" shows that a dot in a folder name is no extension.
TEST(ContentType, ByExtensionThenSignature) {
    const struct {
        const char* path;
        const char* body;
        const char* type;
    } cases[] = {
        {"/a.html", "", "text/html"},
        {"/a.HTML", "", "text/html"},
        {"/a.js", "wOF2", "text/javascript"},  // the extension wins over the signature
        {"/a.css", "", "text/css"},
        {"/a.woff2", "wOF2....", "application/font-woff"},
        {"/a.woff2", "wOF", "application/octet-stream"},
        {"/a.woff2", "wOFF....", "application/octet-stream"},  // WOFF 1 is not WOFF2
        {"/a.json", "{}", "application/octet-stream"},
        {"/js", "", "application/octet-stream"},
        {"/dir.js/file", "", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(tavik::content_type(c.path, c.body), c.type) << c.path;
}

// Hashes go into the first script-src, as browsers ignore a repeated directive, or into a new one
// made with 'self'. An existing list gets 'self' unless it is there in whatever case, then the
// global hashes, then the page's, leaving out those already listed: with 'sha256-P1' present, G
// and P2 are appended. If there are no hashes the text comes back unchanged, odd separators
// included.
TEST(CompletePolicy, AddsTheHashesToScriptSrc) {
    const std::vector<std::string_view> g = {"'sha256-G'"};
    const std::vector<std::string_view> p = {"'sha256-P1'", "'sha256-P2'"};
    const std::vector<std::string_view> none;
    const struct {
        const char* name;
        std::string policy;
        // These refer to the three vectors above, which therefore have to outlive the table.
        const std::vector<std::string_view>& global;
        const std::vector<std::string_view>& page;
        std::string expected;
    } cases[] = {
        {"no script-src: created", "default-src 'self'", g, p,
         "default-src 'self'; script-src 'self' 'sha256-G' 'sha256-P1' 'sha256-P2'"},
        {"script-src with 'self'", "default-src 'self'; script-src 'self'", g, p,
         "default-src 'self'; script-src 'self' 'sha256-G' 'sha256-P1' 'sha256-P2'"},
        {"script-src without 'self'", "script-src https://cdn.test; img-src data:", g, p,
         "script-src https://cdn.test 'self' 'sha256-G' 'sha256-P1' 'sha256-P2'; img-src data:"},
        {"'self' in another case", "script-src 'SELF'", g, none, "script-src 'SELF' 'sha256-G'"},
        {"global only", "default-src 'self'", g, none, "default-src 'self'; script-src 'self' 'sha256-G'"},
        {"page only", "default-src 'self'", none, p,
         "default-src 'self'; script-src 'self' 'sha256-P1' 'sha256-P2'"},
        {"no hashes: untouched", "default-src 'self' ;;  img-src data: ", none, none,
         "default-src 'self' ;;  img-src data: "},
        {"no hashes, no script-src", "default-src 'self'", none, none, "default-src 'self'"},
        {"trailing separator", "default-src 'self'; ", g, none,
         "default-src 'self'; script-src 'self' 'sha256-G'"},
        {"empty policy", "", g, p, "script-src 'self' 'sha256-G' 'sha256-P1' 'sha256-P2'"},
        {"hash already listed", "script-src 'self' 'sha256-P1'", g, p,
         "script-src 'self' 'sha256-P1' 'sha256-G' 'sha256-P2'"},
        {"only the first script-src", "script-src 'self'; script-src 'none'", g, none,
         "script-src 'self' 'sha256-G'; script-src 'none'"},
        {"script-src-elem is another directive", "script-src-elem 'none'", g, none,
         "script-src-elem 'none'; script-src 'self' 'sha256-G'"},
        {"directive name in capitals", "SCRIPT-SRC 'none'", g, none, "SCRIPT-SRC 'none' 'self' 'sha256-G'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavik::complete_policy(c.policy, c.global, c.page), c.expected) << c.name;
}

// A hand-made set for what the packer never produces.
struct HandSet {
    // Owns the paths and the stored bytes. The entries take their byte ranges from this map's
    // nodes, which keep their address while more are inserted.
    std::map<std::string, std::string, std::less<>> streams;
    std::vector<tavik::AssetEntry> entries;
    tavik::AssetSet set;
};

// Null outside HandMadeSet tests; hand_lookup() reads through it unchecked, so a hand-made set
// must not be searched then.
const HandSet* current_hand_set = nullptr;

const tavik::AssetEntry* hand_lookup(std::string_view path) {
    for (const auto& entry : current_hand_set->entries)
        if (entry.path == path) return &entry;
    return nullptr;
}

std::string brotli(std::string_view text) {
    // size is the room given to the encoder and, after the call, the length of the stream, to
    // which the buffer is then cut.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// Reads a streamed body to its end in pieces of `chunk` bytes. A reader that
// neither ends nor fails within one call per byte (and a few more) is a hang.
shell::Result<std::string> drain(const shell::AssetResponse& response, std::size_t chunk) {
    std::string out;
    std::string piece(chunk, '\0');
    // A good reader gives at least one byte per call until the end, so even with one-byte pieces a
    // body of 6 bytes needs 6 calls and one more that returns 0; the limit for it is 14.
    for (std::size_t calls = 0; calls < response.body_size + 8; ++calls) {
        auto got = response.reader(piece);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return out;
        // The reader may fill less than the piece; what lies beyond *got is left from earlier
        // calls.
        out.append(piece, 0, *got);
    }
    // The kind is the same as for a broken stream, so the broken-stream test tells the two apart
    // by this message.
    return shell::fail(shell::ErrorKind::invalid, "the reader never ended");
}

TEST(ServeStreamed, GivesTheSameAnswerAsServeInAnyPieceSize) {
    const std::string policy = "default-src 'self'";
    struct Case {
        const tavik::AssetSet* set;
        std::string path;
    };
    std::vector<Case> cases;
    for (const auto& entry : fixture_assets().entries)
        cases.push_back({&fixture_assets(), std::string(entry.path)});
    for (const auto& entry : tavik::builtin_assets().entries)
        cases.push_back({&tavik::builtin_assets(), std::string(entry.path)});
    cases.push_back({&fixture_assets(), "/"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto whole = tavik::serve(*c.set, policy, c.path);
        ASSERT_TRUE(whole.has_value()) << whole.error().message;
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{3}, std::size_t{8192}, std::size_t{1} << 20}) {
            const auto streamed = tavik::serve_streamed(*c.set, policy, c.path);
            ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
            EXPECT_EQ(streamed->content_type, whole->content_type);
            EXPECT_EQ(streamed->content_security_policy, whole->content_security_policy);
            EXPECT_EQ(streamed->body_size, whole->body.size());
            const auto body = drain(*streamed, chunk);
            ASSERT_TRUE(body.has_value()) << chunk << ": " << body.error().message;
            EXPECT_TRUE(*body == whole->body) << "differs when read " << chunk << " bytes at a time";
            // Once ended, it stays ended.
            std::string more(16, '\0');
            EXPECT_EQ(streamed->reader(more).value_or(99), 0u);
        }
    }
}

class HandMadeSet : public ::testing::Test {
protected:
    // streams: path -> (stored bytes, declared served size)
    void make(const std::vector<std::tuple<std::string, std::string, std::size_t>>& files) {
        // All streams are stored before any entry is made, and the entries take the path and bytes
        // from the map rather than from files, whose strings need not live longer than this call.
        for (const auto& [path, stored, served] : files) hand.streams[path] = stored;
        for (const auto& [path, stored, served] : files) {
            const auto& bytes = hand.streams.find(path)->second;
            hand.entries.push_back({hand.streams.find(path)->first,
                                    {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()},
                                    served});
        }
        hand.set.lookup = hand_lookup;
        hand.set.entries = hand.entries;
        // hand is a member of the fixture, so its address holds for the whole test; TearDown
        // clears the pointer before the fixture goes.
        current_hand_set = &hand;
    }
    void TearDown() override { current_hand_set = nullptr; }
    HandSet hand;
};

TEST_F(HandMadeSet, WithoutAStartPageAnUnknownPathIsNotFound) {
    make({{"/a.js", brotli("let a;"), 6}});
    const auto found = tavik::serve(hand.set, "default-src 'self'", "/a.js");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->body, "let a;");
    // Resolving an unknown path ends at "/index.html"; with no such entry there is nothing to
    // answer with.
    const auto missing = tavik::serve(hand.set, "default-src 'self'", "/b.js");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, shell::ErrorKind::not_found);
    EXPECT_EQ(tavik::resolve(hand.set, "/"), nullptr);
}

TEST_F(HandMadeSet, ABrokenStreamIsAnErrorNotAResponse) {
    // The text has 12 bytes, so the sizes 5 and 40 below do not match it, while the cut stream
    // declares the right size but breaks off.
    const std::string good = brotli("<p>hello</p>");
    make({
        {"/index.html", "not brotli at all", 12},
        {"/short.html", good, 5},  // decodes to more than the table says
        {"/long.html", good, 40},  // decodes to less than the table says
        {"/cut.html", good.substr(0, good.size() / 2), 12},
    });
    for (const char* path : {"/", "/short.html", "/long.html", "/cut.html"}) {
        const auto response = tavik::serve(hand.set, "default-src 'self'", path);
        ASSERT_FALSE(response.has_value()) << path;
        EXPECT_EQ(response.error().kind, shell::ErrorKind::invalid) << path;
    }
}

TEST_F(HandMadeSet, ABrokenStreamEndsAStreamedBodyInAnErrorNotAHang) {
    // This text has 44 bytes and the font text 29. "/trailing.html" holds a complete stream with
    // two bytes after it, so the whole body can be produced and the answer must still be an error.
    const std::string good = brotli("<p>hello, a little longer than one piece</p>");
    const std::string font = brotli("wOF2 and then some font bytes");
    make({
        {"/index.html", "not brotli at all", 12},
        {"/short.html", good, 5},
        {"/long.html", good, 80},
        {"/cut.html", good.substr(0, good.size() / 2), 44},
        {"/trailing.html", good + "xx", 44},
        {"/empty-stream.html", "", 44},
        {"/cut.woff2", font.substr(0, font.size() - 3), 29},
    });
    for (const char* path : {"/", "/short.html", "/long.html", "/cut.html", "/trailing.html",
                             "/empty-stream.html", "/cut.woff2"}) {
        SCOPED_TRACE(path);
        const auto response = tavik::serve_streamed(hand.set, "default-src 'self'", path);
        // The first bytes of a typed-by-signature asset are read at once, so
        // the error may come there; otherwise it comes from the reader.
        if (!response.has_value()) {
            EXPECT_EQ(response.error().kind, shell::ErrorKind::invalid);
            continue;
        }
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{8192}}) {
            const auto again = tavik::serve_streamed(hand.set, "default-src 'self'", path);
            ASSERT_TRUE(again.has_value());
            const auto body = drain(*again, chunk);
            ASSERT_FALSE(body.has_value()) << chunk;
            EXPECT_EQ(body.error().kind, shell::ErrorKind::invalid);
            // drain() reports a hang with the same kind, so the kind alone would let one pass.
            EXPECT_NE(body.error().message, "the reader never ended") << chunk;
        }
    }
}

TEST_F(HandMadeSet, AnEmptyAssetStreamsNothing) {
    // An empty text still has a short brotli stream, unlike an entry with no stored bytes at all.
    // "/blank.bin" has no known extension, so its type is looked for in first bytes that do not
    // exist.
    make({{"/index.html", brotli(""), 0}, {"/blank.bin", brotli(""), 0}});
    for (const char* path : {"/", "/blank.bin"}) {
        const auto response = tavik::serve_streamed(hand.set, "default-src 'self'", path);
        ASSERT_TRUE(response.has_value()) << path;
        const auto body = drain(*response, 64);
        ASSERT_TRUE(body.has_value()) << path << ": " << body.error().message;
        EXPECT_EQ(*body, "");
    }
}

// The unknown path is answered by "/index.html", which has no script, so the policy must come back
// exactly as given.
TEST_F(HandMadeSet, APageWithoutAnyHashKeepsThePolicyAsConfigured) {
    make({{"/index.html", brotli("<p>hi</p>"), 9}});
    const auto response = tavik::serve(hand.set, "default-src 'self'; img-src data:", "/anything");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content_security_policy, "default-src 'self'; img-src data:");
}

}  // namespace
