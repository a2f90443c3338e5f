#include "shell/text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <string>
#include <vector>

namespace {

// The comma-decimal locales GTK would set from a user's environment, by the
// names of each system (scripts/setup generates them on Linux).
#ifdef _WIN32
const char* const locales[] = {"C", "German_Germany.1252", "Turkish_Turkey.1254"};
#else
const char* const locales[] = {"C", "de_DE.UTF-8", "tr_TR.UTF-8"};
#endif

TEST(Decimal, APointAndTheFewestDigitsUnderEveryLocale) {
    struct Case {
        double value;
        const char* text;
    };
    const std::vector<Case> cases{
        {0.0, "0"},
        {1.0, "1"},
        {0.5, "0.5"},
        {128.0 / 255.0, "0.5019607843137255"},
        {-2.25, "-2.25"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
    };
    for (const char* locale : locales) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr)
            << locale << " is not on this machine (scripts/setup generates it)";
        for (const auto& c : cases) EXPECT_EQ(shell::decimal(c.value), c.text) << "under " << locale;
        // Each alpha a window may have reads back as the same number.
        for (int alpha = 0; alpha <= 255; ++alpha) {
            const double value = alpha / 255.0;
            const std::string text = shell::decimal(value);
            double read = -1;
            const auto parsed = std::from_chars(text.data(), text.data() + text.size(), read);
            EXPECT_TRUE(parsed.ec == std::errc{} && parsed.ptr == text.data() + text.size() && read == value)
                << text << " under " << locale;
        }
    }
    std::setlocale(LC_ALL, "C");
}

}  // namespace
