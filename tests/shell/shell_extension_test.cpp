// The companion GNOME Shell extension's client against a STAND-IN GNOME Shell
// of this test: a connection on a private bus daemon that owns
// org.gnome.Shell, answers org.gnome.Shell.Extensions.GetExtensionInfo and
// exports the extension's chord object, so no real shell is involved.
#include "../../shell/linux/shell_extension.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "../support/private_bus.hpp"

using shell::gtk::ExtensionState;
using shell::gtk::ShellExtensionChord;
using tavik::test::PrivateBus;

namespace {

constexpr const char* SHELL_PATH = "/org/gnome/Shell";
constexpr const char* EXTENSIONS = "org.gnome.Shell.Extensions";
constexpr const char* CHORD_PATH = ShellExtensionChord::CHORD_PATH;
constexpr const char* CHORD_INTERFACE = ShellExtensionChord::CHORD_INTERFACE;
// GNOME Shell's numbers for an extension's state.
constexpr double ENABLED = 1, DISABLED = 2, ERROR = 3, ENABLING = 8;
// org.freedesktop.DBus.RequestName's flags.
constexpr guint32 ALLOW_REPLACEMENT = 1, REPLACE_EXISTING = 2, DO_NOT_QUEUE = 4;

const char* const EXTENSIONS_XML = R"(
<node><interface name="org.gnome.Shell.Extensions">
  <method name="GetExtensionInfo"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
</interface></node>)";

const char* const CHORD_XML = R"(
<node><interface name="dev.orvane.tavik.Chord">
  <method name="Watch"><arg type="b" direction="out"/></method>
</interface></node>)";

// The data folders GLib is pointed at in main(), before it first reads them:
// it keeps what it read for the life of the process.
std::filesystem::path& data_root() {
    static std::filesystem::path root;
    return root;
}

// GetExtensionInfo's answer: the state of an extension the shell knows, else empty.
GVariant* info_of(const std::string& uuid, const double* state) {
    GVariantBuilder info;
    g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
    if (state != nullptr) {
        g_variant_builder_add(&info, "{sv}", "uuid", g_variant_new_string(uuid.c_str()));
        g_variant_builder_add(&info, "{sv}", "state", g_variant_new_double(*state));
    }
    return g_variant_builder_end(&info);
}

void state_changed(GDBusConnection* from, const char* destination, const std::string& uuid, double state) {
    g_dbus_connection_emit_signal(from, destination, SHELL_PATH, EXTENSIONS, "ExtensionStateChanged",
                                  g_variant_new("(s@a{sv})", uuid.c_str(), info_of(uuid, &state)), nullptr);
}

// Stand-in GNOME Shell on a connection of its own.
class StandInShell {
public:
    std::map<std::string, double> states;  // by uuid; a missing one is unknown to the shell
    bool held_at_watch = false;            // what Watch answers
    std::vector<std::string> watchers;     // unique names that called Watch
    int info_calls = 0;
    int watch_calls = 0;

    // Takes `bus`. `extensions`, `chord`: whether it exports the Extensions
    // interface and the extension's chord object.
    StandInShell(GDBusConnection* bus, bool extensions, bool chord) : bus_(bus) {
        if (extensions) export_object(EXTENSIONS_XML, SHELL_PATH);
        if (chord) export_object(CHORD_XML, CHORD_PATH);
    }
    ~StandInShell() {
        for (const guint id : objects_) g_dbus_connection_unregister_object(bus_, id);
        g_object_unref(bus_);
    }
    StandInShell(const StandInShell&) = delete;
    StandInShell& operator=(const StandInShell&) = delete;

    // Whether it became the owner of org.gnome.Shell.
    bool own(guint32 flags = ALLOW_REPLACEMENT | DO_NOT_QUEUE) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", ShellExtensionChord::SHELL_NAME, flags), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply == nullptr) return false;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        return result == 1;  // the primary owner
    }
    // As a shell that ends: its connection, and so its name, go.
    void leave() { g_dbus_connection_close_sync(bus_, nullptr, nullptr); }

    void change(const std::string& uuid, double state) {
        states[uuid] = state;
        state_changed(bus_, nullptr, uuid, state);
    }
    // "Held" or "Released", to each watcher alone, as the extension tells them.
    void tell(const char* member) {
        for (const auto& watcher : watchers)
            g_dbus_connection_emit_signal(bus_, watcher.c_str(), CHORD_PATH, CHORD_INTERFACE, member, nullptr,
                                          nullptr);
    }
    [[nodiscard]] GDBusConnection* bus() const { return bus_; }

private:
    void export_object(const char* xml, const char* path) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        objects_.push_back(g_dbus_connection_register_object(bus_, path, node->interfaces[0], &vtable, this,
                                                             nullptr, nullptr));
        g_dbus_node_info_unref(node);
    }

    static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StandInShell*>(data);
        if (g_strcmp0(method, "GetExtensionInfo") == 0) {
            ++self->info_calls;
            const char* uuid = nullptr;
            g_variant_get(parameters, "(&s)", &uuid);
            const auto known = self->states.find(uuid);
            const double* state = known == self->states.end() ? nullptr : &known->second;
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@a{sv})", info_of(uuid, state)));
            return;
        }
        ++self->watch_calls;
        if (std::ranges::find(self->watchers, sender) == self->watchers.end())
            self->watchers.emplace_back(sender);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self->held_at_watch));
    }

    GDBusConnection* bus_;
    std::vector<guint> objects_;
};

class ShellExtension : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        client_bus_ = bus_.connect();
        ASSERT_NE(client_bus_, nullptr);
    }
    void TearDown() override {
        chord_.reset();
        shell_.reset();
        if (stranger_ != nullptr) g_object_unref(stranger_);
        if (client_bus_ != nullptr) g_object_unref(client_bus_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::unique_ptr<StandInShell> make_shell(bool extensions = true, bool chord = true) {
        GDBusConnection* bus = bus_.connect();
        return bus == nullptr ? nullptr : std::make_unique<StandInShell>(bus, extensions, chord);
    }
    // The shell on the bus when the client starts; `state`: what it knows of our extension.
    void start_shell(std::optional<double> state, bool extensions = true, bool chord = true) {
        shell_ = make_shell(extensions, chord);
        ASSERT_NE(shell_, nullptr);
        if (state) shell_->states[uuid_] = *state;
        ASSERT_TRUE(shell_->own());
    }
    void open() { chord_.emplace(client_bus_, uuid_); }
    // The first answer, once the client has one.
    ExtensionState settled() {
        EXPECT_TRUE(until([&] { return chord_->state() != ExtensionState::probing; }));
        return chord_->state();
    }
    [[nodiscard]] std::string client_name() const { return g_dbus_connection_get_unique_name(client_bus_); }

    bool until(const std::function<bool()>& done) { return tavik::test::until(context_, done); }
    void settle(std::initializer_list<GDBusConnection*> buses) { tavik::test::settle(context_, buses); }

    PrivateBus bus_;
    GMainContext* context_ = nullptr;
    GDBusConnection* client_bus_ = nullptr;
    GDBusConnection* stranger_ = nullptr;
    std::string uuid_ = "tavik@test.orvane.dev";
    std::unique_ptr<StandInShell> shell_;
    std::optional<ShellExtensionChord> chord_;
};

TEST_F(ShellExtension, NoShellOnTheBus) {
    open();
    EXPECT_EQ(settled(), ExtensionState::no_shell);
    EXPECT_FALSE(chord_->held());
}

enum class Install { nowhere, user, system, folder_only };

// Where GNOME Shell would find the extension: the user's data folder, or the
// second of the system's.
void install(Install where, const std::string& uuid) {
    if (where == Install::nowhere) return;
    const auto base = data_root() / (where == Install::system ? "system-b" : "home");
    const auto folder = base / "gnome-shell" / "extensions" / uuid;
    std::filesystem::create_directories(folder);
    if (where != Install::folder_only)
        std::ofstream(folder / "metadata.json") << "{\"uuid\": \"" << uuid << "\"}\n";
}

struct Start {
    const char* name;
    std::optional<double> shell_state;  // nullopt: unknown to the shell
    Install install;
    bool extensions, chord;  // what the shell exports
    ExtensionState expected;
    int watches;  // Watch calls the shell gets
};

void PrintTo(const Start& start, std::ostream* out) { *out << start.name; }

class ShellExtensionStartsAs : public ShellExtension, public ::testing::WithParamInterface<Start> {};

TEST_P(ShellExtensionStartsAs, WhatTheShellSays) {
    const auto& start = GetParam();
    // A uuid of each case's own: GLib's data folders are the same for the whole run.
    uuid_ = std::string("tavik-") + start.name + "@test.orvane.dev";
    install(start.install, uuid_);
    ASSERT_NO_FATAL_FAILURE(start_shell(start.shell_state, start.extensions, start.chord));
    open();
    EXPECT_EQ(settled(), start.expected);
    settle({shell_->bus(), client_bus_});
    EXPECT_EQ(chord_->state(), start.expected);
    EXPECT_FALSE(chord_->held());
    // The reader is woken to tell where the chord is heard.
    EXPECT_TRUE(chord_->take_change());
    EXPECT_EQ(shell_->info_calls, start.extensions ? 1 : 0);
    EXPECT_EQ(shell_->watch_calls, start.watches);
    const auto watchers = start.watches > 0 ? std::vector{client_name()} : std::vector<std::string>();
    EXPECT_EQ(shell_->watchers, watchers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellExtensionStartsAs,
    ::testing::Values(Start{"NoExtensionsInterface", std::nullopt, Install::nowhere, false, true,
                            ExtensionState::no_shell, 0},
                      Start{"UnknownAndNotInstalled", std::nullopt, Install::nowhere, true, true,
                            ExtensionState::absent, 0},
                      Start{"UnknownWithAFolderButNoMetadata", std::nullopt, Install::folder_only, true, true,
                            ExtensionState::absent, 0},
                      Start{"UnknownButInstalledForTheUser", std::nullopt, Install::user, true, true,
                            ExtensionState::not_loaded, 0},
                      Start{"UnknownButInstalledForTheSystem", std::nullopt, Install::system, true, true,
                            ExtensionState::not_loaded, 0},
                      Start{"Disabled", DISABLED, Install::user, true, true, ExtensionState::off, 0},
                      Start{"Error", ERROR, Install::user, true, true, ExtensionState::failed, 0},
                      Start{"EnabledWithoutTheChordObject", ENABLED, Install::user, true, false,
                            ExtensionState::failed, 0},
                      Start{"Enabled", ENABLED, Install::user, true, true, ExtensionState::watching, 1}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ShellExtension, WaitsOutAPassingStateForItsChange) {
    ASSERT_NO_FATAL_FAILURE(start_shell(ENABLING));
    open();
    ASSERT_TRUE(until([&] { return shell_->info_calls == 1; }));
    settle({shell_->bus(), client_bus_});
    EXPECT_EQ(chord_->state(), ExtensionState::probing);
    EXPECT_EQ(shell_->watch_calls, 0);
    shell_->change(uuid_, ENABLED);
    ASSERT_TRUE(until([&] { return chord_->state() == ExtensionState::watching; }));
    EXPECT_EQ(shell_->watch_calls, 1);
}

TEST_F(ShellExtension, HeldAndReleasedFollowTheExtension) {
    ASSERT_NO_FATAL_FAILURE(start_shell(ENABLED));
    open();
    ASSERT_EQ(settled(), ExtensionState::watching);
    EXPECT_FALSE(chord_->held());
    EXPECT_TRUE(chord_->take_change());
    EXPECT_FALSE(chord_->take_change());
    shell_->tell("Held");
    ASSERT_TRUE(until([&] { return chord_->held(); }));
    EXPECT_TRUE(chord_->take_change());
    EXPECT_FALSE(chord_->take_change());
    shell_->tell("Released");
    ASSERT_TRUE(until([&] { return !chord_->held(); }));
    EXPECT_TRUE(chord_->take_change());
}

TEST_F(ShellExtension, HeldAtWatchIsHeldAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start_shell(ENABLED));
    shell_->held_at_watch = true;
    open();
    ASSERT_EQ(settled(), ExtensionState::watching);
    EXPECT_TRUE(chord_->held());
    EXPECT_TRUE(chord_->take_change());
    shell_->tell("Released");
    ASSERT_TRUE(until([&] { return !chord_->held(); }));
}

// Turned off, the extension forgets its watchers: turned on again, it must be
// asked again. The off state alone releases the chord.
TEST_F(ShellExtension, TurnedOffAndOnAgain) {
    ASSERT_NO_FATAL_FAILURE(start_shell(ENABLED));
    open();
    ASSERT_EQ(settled(), ExtensionState::watching);
    shell_->tell("Held");
    ASSERT_TRUE(until([&] { return chord_->held(); }));
    (void)chord_->take_change();

    shell_->change(uuid_, DISABLED);
    ASSERT_TRUE(until([&] { return chord_->state() != ExtensionState::watching; }));
    EXPECT_EQ(chord_->state(), ExtensionState::off);
    EXPECT_FALSE(chord_->held());
    EXPECT_TRUE(chord_->take_change());
    EXPECT_EQ(shell_->watch_calls, 1);

    shell_->watchers.clear();
    shell_->change(uuid_, ENABLED);
    ASSERT_TRUE(until([&] { return chord_->state() == ExtensionState::watching; }));
    EXPECT_EQ(shell_->watch_calls, 2);
    EXPECT_FALSE(chord_->held());
    shell_->tell("Held");
    ASSERT_TRUE(until([&] { return chord_->held(); }));
}

TEST_F(ShellExtension, TheShellLeavingReleasesTheChordAndTheNextIsAsked) {
    ASSERT_NO_FATAL_FAILURE(start_shell(ENABLED));
    open();
    ASSERT_EQ(settled(), ExtensionState::watching);
    shell_->tell("Held");
    ASSERT_TRUE(until([&] { return chord_->held(); }));
    (void)chord_->take_change();

    shell_->leave();
    ASSERT_TRUE(until([&] { return chord_->state() == ExtensionState::no_shell; }));
    EXPECT_FALSE(chord_->held());
    EXPECT_TRUE(chord_->take_change());

    auto next = make_shell();
    ASSERT_NE(next, nullptr);
    next->states[uuid_] = ENABLED;
    ASSERT_TRUE(next->own());
    ASSERT_TRUE(until([&] { return chord_->state() == ExtensionState::watching; }));
    EXPECT_EQ(next->info_calls, 1);
    EXPECT_EQ(next->watch_calls, 1);
    next->tell("Held");
    ASSERT_TRUE(until([&] { return chord_->held(); }));
}

// Another GNOME Shell takes the name over while the first is still on the bus:
// the client asks the new one, and the former owner is a stranger from then on.
TEST_F(ShellExtension, ATakeOverIsAskedAndTheFormerOwnerNoLongerHeard) {
    ASSERT_NO_FATAL_FAILURE(start_shell(ENABLED));
    open();
    ASSERT_EQ(settled(), ExtensionState::watching);
    shell_->tell("Held");
    ASSERT_TRUE(until([&] { return chord_->held(); }));

    auto next = make_shell();
    ASSERT_NE(next, nullptr);
    next->states[uuid_] = ENABLED;
    ASSERT_TRUE(next->own(REPLACE_EXISTING | DO_NOT_QUEUE));
    ASSERT_TRUE(until([&] { return next->watch_calls == 1 && chord_->state() == ExtensionState::watching; }));
    EXPECT_EQ(next->info_calls, 1);
    EXPECT_FALSE(chord_->held());

    shell_->tell("Held");
    state_changed(shell_->bus(), nullptr, uuid_, DISABLED);
    settle({shell_->bus(), client_bus_});
    EXPECT_EQ(chord_->state(), ExtensionState::watching);
    EXPECT_FALSE(chord_->held());

    next->tell("Held");
    ASSERT_TRUE(until([&] { return chord_->held(); }));
}

// What must change nothing: another client on the bus sending what the shell
// would, to the client alone or to all, and the shell's own word on another
// extension or a chord while ours is off.
enum class Sent { held, enabled, disabled };

struct Ignored {
    const char* name;
    double shell_state;  // ENABLED (the client watching) or DISABLED (off)
    bool from_stranger;
    Sent sent;
    bool to_client;  // unicast, else broadcast
    bool other_uuid;
};

void PrintTo(const Ignored& ignored, std::ostream* out) { *out << ignored.name; }

class ShellExtensionIgnores : public ShellExtension, public ::testing::WithParamInterface<Ignored> {};

TEST_P(ShellExtensionIgnores, AndTheShellIsStillHeard) {
    const auto& ignored = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_shell(ignored.shell_state));
    open();
    const auto before = ignored.shell_state == ENABLED ? ExtensionState::watching : ExtensionState::off;
    ASSERT_EQ(settled(), before);
    (void)chord_->take_change();
    const int watches = shell_->watch_calls;

    if (ignored.from_stranger) {
        stranger_ = bus_.connect();
        ASSERT_NE(stranger_, nullptr);
    }
    GDBusConnection* from = ignored.from_stranger ? stranger_ : shell_->bus();
    const std::string client = client_name();
    const char* destination = ignored.to_client ? client.c_str() : nullptr;
    if (ignored.sent == Sent::held) {
        g_dbus_connection_emit_signal(from, destination, CHORD_PATH, CHORD_INTERFACE, "Held", nullptr,
                                      nullptr);
    } else {
        state_changed(from, destination, ignored.other_uuid ? "other@test.orvane.dev" : uuid_,
                      ignored.sent == Sent::enabled ? ENABLED : DISABLED);
    }
    // Then whatever the client might have asked of the shell, and its answer.
    settle({from, client_bus_, shell_->bus(), client_bus_});
    EXPECT_EQ(chord_->state(), before);
    EXPECT_FALSE(chord_->held());
    EXPECT_FALSE(chord_->take_change());
    EXPECT_EQ(shell_->watch_calls, watches);

    if (before == ExtensionState::off) shell_->change(uuid_, ENABLED);
    ASSERT_TRUE(until([&] { return chord_->state() == ExtensionState::watching; }));
    shell_->tell("Held");
    ASSERT_TRUE(until([&] { return chord_->held(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellExtensionIgnores,
    ::testing::Values(Ignored{"StrangerHeldToTheClient", ENABLED, true, Sent::held, true, false},
                      Ignored{"StrangerHeldToAll", ENABLED, true, Sent::held, false, false},
                      Ignored{"StrangerTurnsItOffToTheClient", ENABLED, true, Sent::disabled, true, false},
                      Ignored{"StrangerTurnsItOffToAll", ENABLED, true, Sent::disabled, false, false},
                      Ignored{"StrangerTurnsItOnToTheClient", DISABLED, true, Sent::enabled, true, false},
                      Ignored{"StrangerTurnsItOnToAll", DISABLED, true, Sent::enabled, false, false},
                      Ignored{"ShellTurnsOffAnotherExtension", ENABLED, false, Sent::disabled, false, true},
                      Ignored{"ShellHeldWhileOff", DISABLED, false, Sent::held, true, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace

// GLib reads the data folders once, on first use: they are set before any test.
int main(int argc, char** argv) {
    char root[] = "/tmp/shell-extension-test-XXXXXX";
    if (g_mkdtemp(root) == nullptr) return 1;
    data_root() = root;
    const std::string home = (data_root() / "home").string();
    const std::string system =
        (data_root() / "system-a").string() + ":" + (data_root() / "system-b").string();
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_DATA_DIRS", system.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(data_root(), ignored);
    return result;
}
