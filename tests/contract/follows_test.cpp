// The C++ consumers of the contract take its names. Built twice (tests/contract/CMakeLists.txt):
// against contract/constants.json and against altered.json, named by TAVIK_CONTRACT_JSON, with the
// version the header was written with in TAVIK_CONTRACT_VERSION.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/config.hpp"
#include "orvane_core/circle/circle.hpp"
#include "tavik/contract.hpp"

namespace {

nlohmann::json read_contract() {
    std::ifstream in(TAVIK_CONTRACT_JSON);
    return nlohmann::json::parse(in);
}

// A script reads the attribute "data-ov-window" as dataset.ovWindow.
std::string dataset_key(std::string_view attribute) {
    constexpr std::string_view prefix = "data-";
    EXPECT_TRUE(attribute.starts_with(prefix)) << attribute;
    std::string key;
    bool upper = false;
    for (const char c : attribute.substr(prefix.size())) {
        if (c == '-') {
            upper = true;
            continue;
        }
        key += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return key;
}

TEST(Contract, HeaderAndConsumersCarryItsNames) {
    const nlohmann::json names = read_contract();
    struct Case {
        const char* what;
        std::string_view header;
        std::string_view consumer;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"circle ready", tavik::contract::circle_ready, orvane_core::circle::EVENT_READY,
         names.at("circle_events").at("ready")},
        {"circle click", tavik::contract::circle_click, orvane_core::circle::EVENT_CLICK,
         names.at("circle_events").at("click")},
        {"circle state", tavik::contract::circle_state, orvane_core::circle::EVENT_STATE,
         names.at("circle_events").at("state")},
        {"version", tavik::contract::version, tavik::ProductIdentity::version, TAVIK_CONTRACT_VERSION},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.header, c.expected) << c.what;
        EXPECT_EQ(c.consumer, c.expected) << c.what;
    }
    EXPECT_EQ(tavik::contract::window_mark_attribute,
              names.at("window_mark").at("attribute").get<std::string>());
    EXPECT_EQ(tavik::contract::window_mark_circle, names.at("window_mark").at("circle").get<std::string>());
}

// The init script is fixed text (its bytes are pinned in tests/circle/protocol_test.cpp); it must
// set the contract's mark, as the circle page's own script and stylesheet do.
TEST(Contract, CircleInitScriptSetsTheWindowMark) {
    const std::string statement = "document.documentElement.dataset." +
                                  dataset_key(tavik::contract::window_mark_attribute) + " = '" +
                                  std::string(tavik::contract::window_mark_circle) + "';";
    EXPECT_NE(orvane_core::circle::CIRCLE_INIT_SCRIPT.find(statement), std::string_view::npos)
        << "no " << statement << " in " << orvane_core::circle::CIRCLE_INIT_SCRIPT;
}

TEST(Contract, DatasetKeyOfAnAttribute) {
    const std::vector<std::pair<std::string_view, std::string>> cases{
        {"data-ov-window", "ovWindow"}, {"data-theme", "theme"}, {"data-a-b-c", "aBC"}};
    for (const auto& [attribute, key] : cases) EXPECT_EQ(dataset_key(attribute), key) << attribute;
}

}  // namespace
