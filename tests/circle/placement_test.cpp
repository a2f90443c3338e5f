// The pure pieces of the placement store, by tables.
#include "orvane_core/circle/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using orvane_core::circle::default_slot;
using orvane_core::circle::format_placement;
using orvane_core::circle::is_valid_utf8;
using orvane_core::circle::parse_placement;
using orvane_core::circle::physical_size;
using orvane_core::circle::placement_fits;
using orvane_core::circle::select_sibling_names;
using orvane_core::circle::sibling_prefix;
using shell::Monitor;
using shell::Point;
using shell::Rect;

constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();

TEST(PhysicalSize, ScalesTruncatesAndClamps) {
    struct Case {
        std::int32_t logical;
        double scale;
        std::int32_t expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The row with 0 and infinity belongs with the NaN one, since 0 times infinity is NaN in IEEE
    // arithmetic. I32_MAX x 1.0 checks that the clamp leaves the largest representable result as
    // it is.
    const Case cases[] = {
        {64, 1.0, 64},         {64, 1.25, 80},          {16, 1.25, 20},      {64, 1.5, 96},
        {16, 1.5, 24},         {64, 1.75, 112},         {16, 1.1, 17},       {64, 1.1, 70},
        {64, 0.0, 0},          {64, -1.5, -96},         {16, -1.1, -17},     {64, 1e300, I32_MAX},
        {64, -1e300, I32_MIN}, {64, inf, I32_MAX},      {64, -inf, I32_MIN}, {64, nan, 0},
        {0, inf, 0},           {I32_MAX, 1.0, I32_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(physical_size(c.logical, c.scale), c.expected) << c.logical << " x " << c.scale;
    }
}

// Key order, unknown keys and JSON whitespace around any token make no difference, and both ends
// of the 32-bit range are still accepted.
TEST(ParsePlacement, AcceptedForms) {
    struct Case {
        const char* text = nullptr;
        Point expected;
    };
    const Case cases[] = {
        {R"({"x":1840,"y":390})", {1840, 390}},
        {R"({"y":5,"x":7,"note":1})", {7, 5}},
        {" \n\t{ \"x\" : -1200 ,\r\n \"y\":300 }\n\n ", {-1200, 300}},
        {R"({"x":2147483647,"y":-2147483648})", {I32_MAX, I32_MIN}},
        {R"({"x":0,"y":-0})", {0, 0}},
        {R"({"x":1,"y":2,"extra":{"deep":[1.5,"s",null]}})", {1, 2}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_placement(c.text);
        // ASSERT rather than EXPECT, because the next line dereferences the result: a failure here
        // leaves the test at once instead of reading an empty optional.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(ParsePlacement, UnusableForms) {
    // A coordinate has to be written as a plain integer, so 7.0 and 7e0 are refused although their
    // value is 7. One past either 32-bit limit is refused too, not clamped as physical_size does.
    // The remaining rows hold the parser to strict JSON: one object and nothing after it, no
    // comments, no trailing comma, no leading zero or plus sign, and no byte order mark.
    const char* cases[] = {
        "",
        "   ",
        R"({"x":7})",
        R"({"y":5})",
        R"({})",
        R"({"x":7.0,"y":5})",
        R"({"x":7,"y":5.5})",
        R"({"x":7e0,"y":5})",
        R"({"x":1E2,"y":5})",
        R"({"x":2147483648,"y":5})",
        R"({"x":-2147483649,"y":5})",
        R"({"x":18446744073709551615,"y":5})",
        R"({"x":99999999999999999999999,"y":5})",
        R"({"x":"7","y":5})",
        R"({"x":true,"y":5})",
        R"({"x":null,"y":5})",
        R"({"x":[7],"y":5})",
        R"([7,5])",
        R"("x")",
        R"(7)",
        R"(null)",
        R"({"x":7,"y":5} x)",
        R"({"x":7,"y":5}{})",
        R"({"x":7,"y":5},)",
        R"({"x":7,"y":5)",
        R"({"x":7,"y":5,})",
        R"({'x':7,'y':5})",
        R"({"x":07,"y":5})",
        R"({"x":+7,"y":5})",
        "{\"x\":7,\"y\":5} // note",
        "{\"x\":7,/* c */\"y\":5}",
        "\xEF\xBB\xBF{\"x\":7,\"y\":5}",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(parse_placement(text).has_value()) << text;
    }
    // A NUL ends a C string, so these are given with their lengths.
    using namespace std::string_view_literals;
    // The sv suffix takes the length from the literal, so the NUL and what follows it reach the
    // parser. Passed as C strings, the first two would end at the closing brace and look like a
    // good placement.
    for (auto text : {"{\"x\":100,\"y\":200}\0garbage"sv, "{\"x\":100,\"y\":200}\0"sv,
                      "\0{\"x\":1,\"y\":2}"sv, "{\"x\":100,\0\"y\":200}"sv}) {
        // Prints the length instead of the text, which has a NUL inside.
        EXPECT_FALSE(parse_placement(text).has_value()) << text.size() << " bytes";
    }
}

// Compares the whole string: x before y, with no spaces and no final newline.
TEST(FormatPlacement, ExactWrittenForm) {
    struct Case {
        Point point;
        const char* expected = nullptr;
    };
    const Case cases[] = {
        {{1840, 390}, R"({"x":1840,"y":390})"},
        {{-1200, 300}, R"({"x":-1200,"y":300})"},
        {{0, -5}, R"({"x":0,"y":-5})"},
        {{I32_MIN, I32_MAX}, R"({"x":-2147483648,"y":2147483647})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_placement(c.point), c.expected);
        // What is written reads back as the same point.
        EXPECT_EQ(parse_placement(format_placement(c.point)), c.point);
    }
}

// With no work area given, the whole bounds are used, as on a monitor without a taskbar.
Monitor monitor(Rect bounds, double scale = 1.0, std::optional<Rect> work = std::nullopt) {
    return Monitor{bounds, work.value_or(bounds), scale};
}

// The point is the top-left corner of a square whose side is 64 times the scale of the monitor it
// is tried on. The whole square must lie within the bounds of one monitor; the work area plays no
// part.
TEST(PlacementFits, AgainstFullBoundsOfAnyMonitor) {
    const std::vector<Monitor> single{monitor({0, 0, 1920, 1080}, 1.0, Rect{0, 0, 1920, 1040})};
    // A secondary monitor to the left at scale 1.5 with a taskbar along its bottom.
    const std::vector<Monitor> pair{
        monitor({0, 0, 1920, 1080}, 1.0, Rect{0, 0, 1920, 1040}),
        monitor({-2560, 0, 2560, 1440}, 1.5, Rect{-2560, 0, 2560, 1380}),
    };
    struct Case {
        const std::vector<Monitor>* monitors = nullptr;
        Point point;
        bool fits = false;
    };
    // Touching an edge counts as inside: 1856 + 64 = 1920 fits and 1857 + 64 = 1921 does not. For
    // -40,500 the secondary fails because -40 + 96 = 56 passes its right edge at 0, and the
    // primary fails because x is left of 0, so two partial fits do not add up to one.
    const Case cases[] = {
        {&single, {1850, 1000}, true},   // 1914 <= 1920, 1064 <= 1080: on the taskbar, still fits
        {&single, {1870, 1000}, false},  // 1934 > 1920
        {&single, {1856, 1016}, true},   // exactly touching the bottom-right corner
        {&single, {1857, 1016}, false}, {&single, {1856, 1017}, false},
        {&single, {0, 0}, true},        {&single, {-1, 0}, false},
        {&single, {0, -1}, false},      {&pair, {-200, 1400}, false},  // side 96 at scale 1.5: 1496 > 1440
        {&pair, {-200, 1344}, true},                                   // on the secondary's taskbar area
        {&pair, {-2560, 0}, true},      {&pair, {-40, 500}, false},    // straddles the two monitors
        {&pair, {1850, 1000}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(placement_fits(c.point, *c.monitors), c.fits) << c.point.x << "," << c.point.y;
    }
    // With no monitors there is nothing to fit on, so the answer is false for any point.
    EXPECT_FALSE(placement_fits({10, 10}, std::vector<Monitor>{}));
}

// The monitor's right edge is I32_MAX itself. From I32_MAX - 50 the square would end 14 past it, a
// sum that does not fit in 32 bits; wrapped to a negative number it would seem to lie left of the
// edge and fit. From I32_MAX - 64 it ends exactly on the edge.
TEST(PlacementFits, HugeCoordinatesDoNotOverflow) {
    const std::vector<Monitor> edge{monitor({I32_MAX - 100, 0, 100, 100})};
    EXPECT_FALSE(placement_fits({I32_MAX - 50, 0}, edge));
    EXPECT_TRUE(placement_fits({I32_MAX - 64, 0}, edge));
}

// The expected spots follow from the work area: x is its right edge less the side and a margin of
// 16, both scaled, and y lies two fifths down the free height, truncated. At scale 1.0 that is
// 1920 - 64 - 16 = 1840 and 976 x 0.4 = 390.4, so 390; at 1.5 it is 1920 - 96 - 24 = 1800 and 944
// x 0.4 = 377.6, so 377.
TEST(DefaultSlot, StepsPastSiblings) {
    const Monitor fhd = monitor({0, 0, 1920, 1080}, 1.0, Rect{0, 0, 1920, 1040});
    const Monitor fhd125 = monitor({0, 0, 1920, 1080}, 1.25, Rect{0, 0, 1920, 1040});
    const Monitor fhd150 = monitor({0, 0, 1920, 1080}, 1.5, Rect{0, 0, 1920, 1040});
    // 1040 high: y0 = 390, step 72, slots 390, 462, ... 966 (966 + 64 = 1030 <= 1040), 1038 is out.
    std::vector<std::optional<Point>> full_column;
    // Nine siblings, one on each slot that fits. The gap case below leaves out the last one, so
    // the search has to walk the whole column to reach 966.
    for (int y = 390; y <= 966; y += 72) full_column.push_back(Point{1840, y});

    struct Case {
        const char* name;
        Monitor primary;
        std::vector<std::optional<Point>> siblings;
        Point expected;
    };
    // A sibling blocks a slot only when both |dx| and |dy| are less than the side: 64 away on one
    // axis is free, 63 on both is not. The short work area is 60 high, so the free height is 60 -
    // 64 = -4; -4 x 0.4 = -1.6 truncates to -1, giving y = 999 with no further slot to step to.
    const std::vector<Case> cases{
        {"scale 1.0, alone", fhd, {}, {1840, 390}},
        {"scale 1.25, alone", fhd125, {}, {1820, 384}},
        {"scale 1.5, alone", fhd150, {}, {1800, 377}},
        {"one sibling at the default", fhd, {Point{1840, 390}}, {1840, 462}},
        {"two siblings", fhd, {Point{1840, 390}, Point{1830, 462}}, {1840, 534}},
        {"unreadable sibling stands at the default", fhd, {std::nullopt}, {1840, 462}},
        {"sibling far left is no obstacle", fhd, {Point{1000, 390}}, {1840, 390}},
        {"sibling just beside (|dx| = side)", fhd, {Point{1840 - 64, 390}}, {1840, 390}},
        {"sibling just above (|dy| = side)", fhd, {Point{1840, 390 - 64}}, {1840, 390}},
        {"sibling overlapping by one pixel", fhd, {Point{1840 - 63, 390 - 63}}, {1840, 462}},
        {"full column falls back", fhd, full_column, {1840, 390}},
        {"one gap at the bottom of the column",
         fhd,
         std::vector<std::optional<Point>>(full_column.begin(), full_column.end() - 1),
         {1840, 966}},
        {"short work area, whatever the siblings",
         monitor({0, 0, 1920, 1080}, 1.0, Rect{0, 1000, 1920, 60}),
         {std::nullopt},
         {1840, 999}},
        {"work area offset on a secondary layout",
         monitor({1920, 0, 1280, 1024}, 1.0, Rect{1920, 24, 1280, 1000}),
         {},
         {1920 + 1280 - 80, 24 + 374}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_slot(c.primary, c.siblings), c.expected) << c.name;
    }
}

// At scale 0 the side and the margin vanish, which leaves x at the right edge, 1920, and y at 1040
// x 0.4 = 416. The sibling stands on that very spot, and the answer must still come back, unmoved.
TEST(DefaultSlot, ZeroScaleGivesTheUnsteppedSpot) {
    const Monitor odd = monitor({0, 0, 1920, 1080}, 0.0, Rect{0, 0, 1920, 1040});
    // The last argument needs its own parentheses: braces do not shield a comma from the
    // preprocessor, which would split Point{1920, 416} into two macro arguments.
    EXPECT_EQ(default_slot(odd, std::vector<std::optional<Point>>{Point{1920, 416}}), (Point{1920, 416}));
}

// The dot stays in the prefix so that dev.orvanex is not taken for a sibling under dev.orvane. A
// name without a dot gives no value rather than an empty prefix, which every name would match.
TEST(SiblingPrefix, UpToAndIncludingTheLastDot) {
    EXPECT_EQ(sibling_prefix("dev.orvane.tavik"), "dev.orvane.");
    EXPECT_EQ(sibling_prefix("tavik."), "tavik.");
    EXPECT_EQ(sibling_prefix(".tavik"), ".");
    EXPECT_EQ(sibling_prefix("tavik"), std::nullopt);
    EXPECT_EQ(sibling_prefix(""), std::nullopt);
}

TEST(Utf8, ValidAndInvalidNames) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Checking the lead byte and the number of continuation bytes is not enough: the overlong,
    // surrogate and past-the-end rows are well formed in that sense and are refused for the code
    // point they give, such as U+D800 or U+110000.
    const Case cases[] = {
        {"dev.orvane.b", true},
        {"dev.orvane.\xc3\xa9t\xc3\xa9", true},  // été
        {"dev.orvane.\xe2\x82\xac", true},       // €
        {"dev.orvane.\xf0\x9f\x98\x80", true},   // U+1F600
        {"dev.orvane.\xff", false},
        {"dev.orvane.\xc3", false},              // truncated
        {"dev.orvane.\xc0\xaf", false},          // overlong
        {"dev.orvane.\xe0\x80\xaf", false},      // overlong
        {"dev.orvane.\xed\xa0\x80", false},      // surrogate
        {"dev.orvane.\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"dev.orvane.\x80", false},              // lone continuation
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

// The result has to be in the same order whatever order the entries come in, so the expected lists
// are compared element by element.
TEST(SelectSiblingNames, FiltersSortsAndDeduplicates) {
    struct Case {
        const char* name;
        std::string identifier;
        std::vector<std::string> entries;
        std::vector<std::string> expected;
    };
    // The bare prefix dev.orvane. counts as a name and sorts first, being the start of all the
    // others. Bytes compare as unsigned values, which puts 0xc3 after the letters; as signed
    // characters it would come before them. For tavik there is no prefix, so even tavik.x is left
    // out.
    const std::vector<Case> cases{
        {"keeps the prefix, drops itself and strangers",
         "dev.orvane.tavik",
         {"dev.orvane.tavik", "dev.orvane.zeta", "org.other.app", "dev.orvane.alpha", "dev.orvanex"},
         {"dev.orvane.alpha", "dev.orvane.zeta"}},
        {"duplicates from both directories count once",
         "dev.orvane.tavik",
         {"dev.orvane.b", "dev.orvane.a", "dev.orvane.b", "dev.orvane.a"},
         {"dev.orvane.a", "dev.orvane.b"}},
        {"byte order: upper case before lower, bytes above 0x7f last",
         "dev.orvane.tavik",
         {"dev.orvane.\xc3\xa9", "dev.orvane.b", "dev.orvane.B", "dev.orvane.", "dev.orvane.a1",
          "dev.orvane.a"},
         {"dev.orvane.", "dev.orvane.B", "dev.orvane.a", "dev.orvane.a1", "dev.orvane.b",
          "dev.orvane.\xc3\xa9"}},
        {"invalid UTF-8 names skipped",
         "dev.orvane.tavik",
         {"dev.orvane.\xff", "dev.orvane.ok"},
         {"dev.orvane.ok"}},
        {"an identifier without a dot has no siblings", "tavik", {"tavik", "tavik.x", "tavikx"}, {}},
        {"prefix match is case sensitive", "dev.orvane.tavik", {"Dev.orvane.x", "dev.Orvane.y"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select_sibling_names(c.identifier, c.entries), c.expected) << c.name;
    }
}

}  // namespace
