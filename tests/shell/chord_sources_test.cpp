// Where a Wayland session hears Alt + Super: GNOME Shell's word on the
// companion extension, and the one line a user is told at start.
#include "../../shell/linux/chord_sources.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

using shell::gtk::chord_notice;
using shell::gtk::extension_state;
using shell::gtk::ExtensionState;
using shell::gtk::PortalOutcome;

namespace {

// Handed to chord_notice and then looked for in its line, so a notice built around some other id
// would fail.
constexpr const char* UUID = "tavik@test.orvane.dev";
// The refusal text passed in with a refused portal. The notice must repeat it word for word
// straight after "keys: ".
constexpr const char* REASON = "the desktop has no global-shortcuts portal";
constexpr const char* SUFFIX = "; Alt + Super is heard only while an X11 window has the focus";

// The two nested loops below walk this list. It is kept by hand: a state added to the enum but not
// here is skipped without any failure.
const ExtensionState ALL_STATES[] = {
    ExtensionState::probing, ExtensionState::no_shell, ExtensionState::absent,  ExtensionState::not_loaded,
    ExtensionState::off,     ExtensionState::failed,   ExtensionState::watching};

TEST(ExtensionState, FollowsGnomeShellsNumbers) {
    struct Case {
        // A double, so the table can hold NaN and 1e300. Converting either to an integer is
        // undefined in C++, so extension_state has to settle them before any such cast.
        std::optional<double> shell_state;
        // No value means the number gives no verdict yet. That is kept apart from
        // ExtensionState::failed, which is a final answer.
        std::optional<ExtensionState> expected;
    };
    const Case known[] = {
        {1, ExtensionState::watching},  // enabled
        {2, ExtensionState::off},       // disabled
        {6, ExtensionState::off},       // initialized, never enabled
        {3, ExtensionState::failed},    // error
        {4, ExtensionState::failed},    // out of date
        {99, ExtensionState::absent},   // uninstalled, though its folder may linger
        {5, std::nullopt},              // downloading
        {7, std::nullopt},              // disabling
        {8, std::nullopt},              // enabling
        // No shell sends these; none is a state to wait on.
        {std::numeric_limits<double>::quiet_NaN(), ExtensionState::failed},
        {1e300, ExtensionState::failed},
        {-1, ExtensionState::failed},
    };
    // What the shell knows of the extension outweighs its folder.
    for (const auto& known_case : known) {
        // Each row runs with and without the folder and must give the same result. State 99 with
        // installed true, for instance, still has to be absent and not not_loaded.
        for (const bool installed : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "state " << *known_case.shell_state << ", installed " << installed);
            EXPECT_EQ(extension_state(known_case.shell_state, installed), known_case.expected);
        }
    }
}

// With no state from the shell the folder alone decides: no folder means absent, while a folder
// the shell has not picked up means not_loaded.
TEST(ExtensionState, UnknownToTheShellDependsOnTheFolder) {
    EXPECT_EQ(extension_state(std::nullopt, false), ExtensionState::absent);
    EXPECT_EQ(extension_state(std::nullopt, true), ExtensionState::not_loaded);
}

TEST(ChordNotice, WaitsWhileASourceHasNotAnswered) {
    for (const auto portal : {PortalOutcome::pending, PortalOutcome::refused}) {
        for (const auto extension : ALL_STATES) {
            // A watching extension settles the matter even with the portal pending, and the next
            // test expects an empty line for it.
            if (extension == ExtensionState::watching) continue;
            // Leaves seven pairs: a pending portal with the six states other than watching, and a
            // refused portal with probing. A refused portal with a settled state is skipped,
            // because a notice is due then.
            if (portal != PortalOutcome::pending && extension != ExtensionState::probing) continue;
            SCOPED_TRACE(testing::Message() << "portal " << static_cast<int>(portal) << ", extension "
                                            << static_cast<int>(extension));
            // No value says that it is too early to tell. An empty string would say that the
            // matter is settled and the user needs no line, so the two must not be mixed up.
            EXPECT_EQ(chord_notice(portal, portal == PortalOutcome::refused ? REASON : "", extension, UUID),
                      std::nullopt);
        }
    }
}

// Either source alone hears the chord everywhere, so the other's answer is
// not waited for.
TEST(ChordNotice, SaysNothingWhenEitherSourceHearsTheChord) {
    for (const auto portal : {PortalOutcome::pending, PortalOutcome::granted, PortalOutcome::refused}) {
        for (const auto extension : ALL_STATES) {
            // Keeps the pairs where at least one source hears the chord: a granted portal with all
            // seven states, plus pending and refused with watching. Granted with probing is among
            // them, so an unfinished probe must not hold the answer back.
            if (portal != PortalOutcome::granted && extension != ExtensionState::watching) continue;
            SCOPED_TRACE(testing::Message() << "portal " << static_cast<int>(portal) << ", extension "
                                            << static_cast<int>(extension));
            // The expected value is an optional that holds empty text, so an answer of
            // std::nullopt fails here.
            EXPECT_EQ(chord_notice(portal, portal == PortalOutcome::refused ? REASON : "", extension, UUID),
                      std::string());
        }
    }
}

TEST(ChordNotice, NamesWhatWouldMakeTheChordHeardEverywhere) {
    const std::string uuid = UUID;
    struct Case {
        ExtensionState extension;
        std::vector<std::string> says;
        // Advice that belongs to another state. Telling a user to enable an extension that is not
        // installed, for example, would send them the wrong way.
        std::vector<std::string> never_says;
    };
    // The portal is refused in every row. Probing and watching have no row, since they lead to no
    // notice and the tests above cover them.
    const Case cases[] = {
        {ExtensionState::off,
         {uuid, "'gnome-extensions enable " + uuid + "'"},
         {"log out", "not installed", "gnome-extensions info"}},
        {ExtensionState::not_loaded,
         {uuid, "log out and in"},
         {"gnome-extensions enable", "not installed", "gnome-extensions info"}},
        {ExtensionState::absent,
         {uuid, "not installed", "install Tavik's package", "~/.local/share/gnome-shell/extensions/"},
         {"gnome-extensions enable", "gnome-extensions info"}},
        {ExtensionState::failed,
         {uuid, "'gnome-extensions info " + uuid + "'"},
         {"gnome-extensions enable", "log out", "not installed"}},
        // Another desktop: no extension of GNOME Shell's is of any use there.
        {ExtensionState::no_shell, {}, {"extension", uuid, "log out", "install"}},
    };
    for (const auto& notice_case : cases) {
        SCOPED_TRACE(testing::Message() << "extension " << static_cast<int>(notice_case.extension));
        const auto line = chord_notice(PortalOutcome::refused, REASON, notice_case.extension, UUID);
        // Has to be an ASSERT: the checks below dereference the line, which is undefined when it
        // holds no value.
        ASSERT_TRUE(line.has_value());
        EXPECT_TRUE(line->starts_with(std::string("keys: ") + REASON)) << *line;
        EXPECT_TRUE(line->ends_with(SUFFIX)) << *line;
        EXPECT_EQ(line->find('\n'), std::string::npos) << *line;
        for (const auto& part : notice_case.says) EXPECT_NE(line->find(part), std::string::npos) << part;
        // The search covers the whole line, the reason and the suffix included, so neither of
        // those constants may contain a phrase listed in never_says.
        for (const auto& part : notice_case.never_says)
            EXPECT_EQ(line->find(part), std::string::npos) << part << " in: " << *line;
    }
}

}  // namespace
