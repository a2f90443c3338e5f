/*
 * Checks the permission lookup that decides whether a window may run an operation, along with the
 * operation names and command endpoints around it. The lookup takes a grant table, an operation, a
 * window label and a local flag; the tests feed it both the product's table and small hand-built
 * ones. The expected answers are written out apart from the table, so a change to the product's
 * grants has to be repeated here before the tests pass.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "../support/product_grants.hpp"
#include "shell/config.hpp"

namespace {

using shell::Operation;

// The product's table: one grant per window.
shell::GrantTable product_table() { return tavik::test::product_grants(); }

// This list is kept by hand: an operation added to the enum is covered by the loops below only
// once it is added here too.
constexpr Operation all_operations[] = {
    Operation::emit,
    Operation::listen,
    Operation::unlisten,
    Operation::close,
    Operation::minimize,
    Operation::start_dragging,
    Operation::toggle_maximize,
    Operation::internal_toggle_maximize,
};

TEST(GrantAllows, EveryOperationLabelAndOrigin) {
    // internal_toggle_maximize is in no pair, so it is expected to be refused in both windows.
    const std::set<std::tuple<Operation, std::string>> allowed{
        {Operation::emit, "circle"},         {Operation::listen, "circle"},
        {Operation::unlisten, "circle"},     {Operation::start_dragging, "circle"},
        {Operation::close, "main"},          {Operation::minimize, "main"},
        {Operation::start_dragging, "main"}, {Operation::toggle_maximize, "main"},
    };
    const auto table = product_table();
    // Labels are matched exactly: near misses and the empty label hold nothing.
    for (const std::string label : {"main", "circle", "Main", "circle ", "main2", "", "other"}) {
        for (const Operation operation : all_operations) {
            for (const bool local : {true, false}) {
                // A caller that is not local is refused even for a listed pair: close in main is
                // true for local and false otherwise.
                const bool expected = local && allowed.contains({operation, label});
                EXPECT_EQ(shell::grant_allows(table, operation, label, local), expected)
                    << shell::operation_name(operation) << " in '" << label << "' local=" << local;
            }
        }
    }
}

TEST(GrantAllows, EmptyTableAndWindowlessGrantRefuseAll) {
    // The grant names close but lists no window, so not even close may be allowed.
    const shell::GrantTable no_windows{{"orphan", {}, {Operation::close}}};
    for (const Operation operation : all_operations) {
        EXPECT_FALSE(shell::grant_allows({}, operation, "main", true));
        EXPECT_FALSE(shell::grant_allows(no_windows, operation, "main", true));
    }
}

TEST(GrantAllows, GrantsAddUpAcrossEntries) {
    // main gets close from the first entry and emit from the second; circle must not pick up close
    // merely because it shares an entry with main.
    const shell::GrantTable split{
        {"a", {"main"}, {Operation::close}},
        {"b", {"circle", "main"}, {Operation::emit}},
    };
    EXPECT_TRUE(shell::grant_allows(split, Operation::close, "main", true));
    EXPECT_TRUE(shell::grant_allows(split, Operation::emit, "main", true));
    EXPECT_TRUE(shell::grant_allows(split, Operation::emit, "circle", true));
    EXPECT_FALSE(shell::grant_allows(split, Operation::close, "circle", true));
}

TEST(OperationNames, RoundTripAndUnknown) {
    std::set<std::string_view> seen;
    for (const Operation operation : all_operations) {
        const auto name = shell::operation_name(operation);
        EXPECT_TRUE(seen.insert(name).second) << "duplicate name " << name;
        EXPECT_EQ(shell::operation_from_name(name), operation) << name;
    }
    EXPECT_EQ(shell::operation_name(Operation::start_dragging), "start_dragging");
    EXPECT_EQ(shell::operation_name(Operation::internal_toggle_maximize), "internal_toggle_maximize");
    for (const char* bad : {"", "Close", "close ", "maximize", "exit", "start-dragging"}) {
        EXPECT_FALSE(shell::operation_from_name(bad).has_value()) << bad;
    }
}

TEST(CommandEndpoints, TwoDistinctAddressesUnderTheShellsOwnScheme) {
    const auto endpoints = shell::command_endpoints();
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_NE(endpoints[0], endpoints[1]);
    // Under the scheme the backend answers with a refusal: no network address.
    const std::string prefix = std::string(shell::command_endpoint_scheme) + "://";
    for (const auto& endpoint : endpoints) EXPECT_TRUE(endpoint.starts_with(prefix)) << endpoint;
}

}  // namespace
