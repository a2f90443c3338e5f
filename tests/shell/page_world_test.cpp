/*
 * Holds the scripts the shell hands to the web engine against the JavaScript files they come from.
 * One test rebuilds the whole expected text from the files and compares it byte for byte; the
 * other looks for the lines that carry the label and the origin, with values full of quotes, line
 * breaks and markup.
 */
#include "shell/page_world.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/page_protocol.hpp"

namespace {

// A file that cannot be opened yields an empty string, so the ends_with checks below fail and
// print the path.
std::string file_text(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The engine gets the files' bytes, less the final line feed an editor adds.
TEST(PageWorldScript, EmbedsTheScriptFilesByteForByte) {
    const std::string utf8_length = file_text(TAVIK_UTF8_LENGTH_JS);
    ASSERT_TRUE(utf8_length.ends_with("}\n")) << TAVIK_UTF8_LENGTH_JS;
    EXPECT_EQ(shell::utf8_length_script(), std::string_view(utf8_length).substr(0, utf8_length.size() - 1));

    // The page world's file with its markers filled as the script fills them.
    std::string expected = file_text(TAVIK_PAGE_WORLD_JS);
    ASSERT_TRUE(expected.ends_with("})();\n")) << TAVIK_PAGE_WORLD_JS;
    expected.pop_back();
    // Each marker is replaced once, at its first place in the file, and a marker the file lacks
    // fails the test.
    const std::vector<std::pair<std::string, std::string>> fills{
        {"__OV_ORIGIN__", R"("tavik://localhost")"},
        {"__OV_LABEL__", R"("main")"},
        {"__OV_MAX_CALL__", std::to_string(shell::max_page_call_bytes)},
        {"__OV_MAX_EVENT__", std::to_string(shell::max_event_name_bytes)},
        {"__OV_UTF8_LENGTH__", std::string(shell::utf8_length_script())},
    };
    for (const auto& [marker, value] : fills) {
        const auto at = expected.find(marker);
        ASSERT_NE(at, std::string::npos) << marker;
        expected.replace(at, marker.size(), value);
    }
    EXPECT_EQ(shell::page_world_script("main", "tavik://localhost"), expected);
}

TEST(PageWorldScript, LabelAndOriginAreJsonStringsWhateverTheyHold) {
    struct Case {
        std::string label, origin;
    };
    const std::vector<Case> cases{
        {"main", "tavik://localhost"},
        {"circle", "http://127.0.0.1:1420"},
        {R"(a"b\c)", "tavik://localhost"},
        {"</script><script>alert(1)", "x'y"},
        {"line\nbreak \xc3\xa9", "tavik://localhost"},
    };
    for (const auto& c : cases) {
        const std::string script = shell::page_world_script(c.label, c.origin);
        // dump() adds the quotes and the escapes: a line break in the label becomes a backslash
        // and an n, so the literal stays on one line.
        const std::string label = nlohmann::json(c.label).dump(), origin = nlohmann::json(c.origin).dump();
        EXPECT_NE(script.find("const LABEL = " + label + ";"), std::string::npos) << c.label;
        EXPECT_NE(script.find("!== " + origin + ") return;"), std::string::npos) << c.origin;
        // No marker is left for the engine to read as an undefined name.
        std::string rest = script;
        // __OV_SHELL__ may stay, so each occurrence, 12 characters long, is cut out before the
        // search for leftover markers.
        for (std::size_t at = rest.find("__OV_SHELL__"); at != std::string::npos;
             at = rest.find("__OV_SHELL__"))
            rest.erase(at, 12);
        EXPECT_EQ(rest.find("__OV_"), std::string::npos) << c.label;
    }
}

}  // namespace
