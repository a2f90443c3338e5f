// The global-shortcuts portal client against a STAND-IN for the desktop
// portal: a small service of this test, speaking the portal's documented
// D-Bus interface (org.freedesktop.portal.GlobalShortcuts, Request, Session)
// on a private bus daemon that knows no activatable services, so the real
// portal is never started.
#include "../../shell/linux/portal_shortcuts.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../support/private_bus.hpp"

using shell::gtk::PortalShortcut;
using tavik::test::PrivateBus;
using Stage = PortalShortcut::Stage;

namespace {

// GDBus checks incoming calls against this description before on_call sees them, so the handler
// can take argument counts and types for granted.
const char* const STAND_IN_XML = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// Closed is left out here: GDBus emits a signal whether or not the object's description names it.
const char* const SESSION_XML = R"(
<node><interface name="org.freedesktop.portal.Session"><method name="Close"/></interface></node>)";

// Stand-in portal. `session_as` is how it types the session handle in the
// CreateSession response ("s" as documented, "o" as some portals do).
struct StandIn {
    // The fields down to session_as are set by a test before the client calls, and on_call reads
    // them when it answers. The object is registered with its own address as user data, so it must
    // stay in place while the registration lives.
    std::string grant = "Ctrl+Alt+K";  // what "the user" chose instead
    guint32 create_response = 0;
    guint32 bind_response = 0;
    bool bind_nothing = false;
    const char* session_as = "s";

    std::string client;  // unique name of the caller
    // Written by on_call from the client's token; press() sends whatever path is held here, so a
    // test can swap it to imitate another session.
    std::string session;
    std::string bound_id, bound_description, preferred_trigger;
    bool closed = false;
    GDBusConnection* bus = nullptr;

    // Order matters: the object is registered before the name is requested, so a client that finds
    // the name finds the interface too. Without the interface the name still has an owner, and
    // calls to it fail for want of the object.
    void start(GDBusConnection* connection, bool with_interface) {
        bus = connection;
        if (with_interface) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(STAND_IN_XML, nullptr);
            static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            // The registration keeps its own reference to the interface description, so the node
            // can be released at once.
            g_dbus_node_info_unref(node);
        }
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4U), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        ASSERT_NE(owned, nullptr);
        g_variant_unref(owned);
    }

    void emit(const char* member, const std::string& path, const char* interface, GVariant* parameters) {
        g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), interface, member, parameters, nullptr);
    }
    // The body is the session path, the shortcut id, a timestamp of 1 and an empty options
    // dictionary.
    void press(const char* member, const char* id = PortalShortcut::SHORTCUT_ID) {
        emit(member, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
             g_variant_new("(ost@a{sv})", session.c_str(), id, guint64{1},
                           g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
    }

    // The interface declares a single property, so the name needs no check.
    static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char*,
                                 GError**, gpointer) {
        return g_variant_new_uint32(1);
    }

    // Answers both methods in the portal's two steps: the call returns a request path at once, and
    // the outcome follows as a Response signal on that path. The path is built from the caller's
    // name and its token, so a caller can work it out and listen before it calls.
    static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StandIn*>(data);
        self->client = sender;
        std::string part;
        // The unique name becomes a path element: the colon is skipped and dots turn into
        // underscores, so :1.42 gives 1_42.
        for (const char* c = sender + 1; *c != '\0'; ++c) part += *c == '.' ? '_' : *c;
        // Both methods take their options last: child 0 for CreateSession's one argument, child 3
        // for BindShortcuts' four.
        GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
        // The lookup borrows the string from `options`, which is therefore released only after the
        // paths are copied; without a handle_token the default t stays.
        const char* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        const std::string request = "/org/freedesktop/portal/desktop/request/" + part + "/" + token;
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        guint32 response = 0;
        if (g_strcmp0(method, "CreateSession") == 0) {
            const char* session_token = "s";
            g_variant_lookup(options, "session_handle_token", "&s", &session_token);
            self->session = "/org/freedesktop/portal/desktop/session/" + part + "/" + session_token;
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(SESSION_XML, nullptr);
            static const GDBusInterfaceVTable session_vtable{
                +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                    GDBusMethodInvocation* call, gpointer stand_in) {
                    static_cast<StandIn*>(stand_in)->closed = true;
                    g_dbus_method_invocation_return_value(call, nullptr);
                },
                nullptr,
                nullptr,
                {}};
            g_dbus_connection_register_object(self->bus, self->session.c_str(), node->interfaces[0],
                                              &session_vtable, self, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            response = self->create_response;
            if (g_strcmp0(self->session_as, "o") == 0)
                g_variant_builder_add(&results, "{sv}", "session_handle",
                                      g_variant_new_object_path(self->session.c_str()));
            else
                g_variant_builder_add(&results, "{sv}", "session_handle",
                                      g_variant_new_string(self->session.c_str()));
        } else {
            // Reads the first shortcut only, so the call must carry at least one. The id is
            // borrowed from `first`, hence copied before the releases below, while `properties` is
            // a reference of its own.
            GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
            GVariant* first = g_variant_get_child_value(shortcuts, 0);
            const char* id = nullptr;
            GVariant* properties = nullptr;
            g_variant_get(first, "(&s@a{sv})", &id, &properties);
            self->bound_id = id;
            const char* text = "";
            if (g_variant_lookup(properties, "description", "&s", &text)) self->bound_description = text;
            if (g_variant_lookup(properties, "preferred_trigger", "&s", &text))
                self->preferred_trigger = text;
            g_variant_unref(properties);
            g_variant_unref(first);
            g_variant_unref(shortcuts);
            response = self->bind_response;
            GVariantBuilder granted;
            // Naming the array's type up front lets it end empty when bind_nothing is set: the
            // answer is then a success that lists no shortcut.
            g_variant_builder_init(&granted, G_VARIANT_TYPE("a(sa{sv})"));
            if (!self->bind_nothing) {
                GVariantBuilder info;
                g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&info, "{sv}", "trigger_description",
                                      g_variant_new_string(self->grant.c_str()));
                g_variant_builder_add(&granted, "(sa{sv})", self->bound_id.c_str(), &info);
            }
            g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&granted));
        }
        g_variant_unref(options);
        // The reply goes out before the signal on the same connection, so the caller has the
        // request path in hand when Response arrives.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        // As the real portal, the answer is a signal to the caller alone.
        g_dbus_connection_emit_signal(self->bus, sender, request.c_str(), "org.freedesktop.portal.Request",
                                      "Response", g_variant_new("(ua{sv})", response, &results), nullptr);
    }
};

// Runs portal and client on one thread with a connection each, so the two have different bus names
// and their messages really cross the daemon. A test sets the switches it needs, calls open(),
// then waits with until() or settle() for the asynchronous steps.
class Portal : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = g_main_context_new();
        // GDBus delivers to the context that is the thread's default when an object is registered
        // or a signal subscribed, so this comes before both.
        g_main_context_push_thread_default(context_);
        portal_bus_ = bus_.connect();
        client_bus_ = bus_.connect();
        ASSERT_NE(portal_bus_, nullptr);
        ASSERT_NE(client_bus_, nullptr);
    }
    void TearDown() override {
        // The client goes first, while its connection, its context and the reasons its callback
        // writes to are all still there. gtest runs TearDown after a failed SetUp too, hence the
        // null checks.
        shortcut_.reset();
        // Let the client's last messages (the session's Close) reach the stand-in.
        if (portal_bus_ != nullptr) {
            g_dbus_connection_flush_sync(client_bus_, nullptr, nullptr);
            g_object_unref(portal_bus_);
        }
        if (client_bus_ != nullptr) g_object_unref(client_bus_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    void open(bool with_interface = true) {
        stand_in_.start(portal_bus_, with_interface);
        shortcut_.emplace(client_bus_, [this](std::string_view reason) { reasons_.emplace_back(reason); });
    }

    bool until(const std::function<bool()>& done) { return tavik::test::until(context_, done); }
    // For checks that something did not happen, where there is no condition to wait for.
    void settle() { tavik::test::settle(context_, {portal_bus_, client_bus_}); }

    PrivateBus bus_;
    GMainContext* context_ = nullptr;
    GDBusConnection* portal_bus_ = nullptr;
    GDBusConnection* client_bus_ = nullptr;
    StandIn stand_in_;
    std::optional<PortalShortcut> shortcut_;
    std::vector<std::string> reasons_;
};

TEST_F(Portal, BindsThePreferredTriggerAndRecordsWhatWasGranted) {
    open();
    // Waits for any end of the handshake, not for bound, so a refusal shows up as a wrong stage in
    // the next check and not as a failed wait.
    ASSERT_TRUE(until([&] {
        return shortcut_->stage() != Stage::probing && shortcut_->stage() != Stage::creating &&
               shortcut_->stage() != Stage::binding;
    }));
    EXPECT_EQ(shortcut_->stage(), Stage::bound);
    EXPECT_EQ(stand_in_.bound_id, "summon");
    EXPECT_EQ(stand_in_.preferred_trigger, "LOGO+Alt_L");
    EXPECT_FALSE(stand_in_.bound_description.empty());
    // The portal's answer counts, not the request: LOGO+Alt_L was asked for and Ctrl+Alt+K
    // granted.
    EXPECT_EQ(shortcut_->trigger(), "Ctrl+Alt+K");
    EXPECT_TRUE(reasons_.empty());

    shortcut_.reset();
    ASSERT_TRUE(until([&] { return stand_in_.closed; })) << "the session was not closed";
}

TEST_F(Portal, AcceptsTheSessionHandleAsAnObjectPath) {
    stand_in_.session_as = "o";
    open();
    ASSERT_TRUE(until(
        [&] { return shortcut_->stage() == Stage::bound || shortcut_->stage() == Stage::unavailable; }));
    EXPECT_EQ(shortcut_->stage(), Stage::bound);
}

TEST_F(Portal, HoldsFromActivatedUntilDeactivated) {
    open();
    ASSERT_TRUE(until([&] { return shortcut_->stage() == Stage::bound; }));
    EXPECT_FALSE(shortcut_->held());
    stand_in_.press("Activated");
    ASSERT_TRUE(until([&] { return shortcut_->held(); }));
    // take_change() reports a change once and clears it: true after the press, false on the second
    // call, true again after the release.
    EXPECT_TRUE(shortcut_->take_change());
    EXPECT_FALSE(shortcut_->take_change());
    stand_in_.press("Deactivated");
    ASSERT_TRUE(until([&] { return !shortcut_->held(); }));
    EXPECT_TRUE(shortcut_->take_change());
}

TEST_F(Portal, IgnoresKeysFromOtherSendersSessionsAndShortcuts) {
    open();
    ASSERT_TRUE(until([&] { return shortcut_->stage() == Stage::bound; }));
    // Another client on the bus emits what the portal would.
    GDBusConnection* stranger = bus_.connect();
    ASSERT_NE(stranger, nullptr);
    // The session and the id match a genuine press; what differs is the sender's bus name, so the
    // client has to check that.
    g_dbus_connection_emit_signal(
        stranger, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
        "Activated",
        g_variant_new("(ost@a{sv})", stand_in_.session.c_str(), "summon", guint64{1},
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr);
    g_dbus_connection_flush_sync(stranger, nullptr, nullptr);
    // The portal itself, for another shortcut and for another session.
    stand_in_.press("Activated", "other");
    const std::string ours = stand_in_.session;
    // press() sends the current session, so it is swapped for one signal and put back for the
    // final press.
    stand_in_.session = "/org/freedesktop/portal/desktop/session/x/other";
    stand_in_.press("Activated");
    stand_in_.session = ours;
    settle();
    EXPECT_FALSE(shortcut_->held());
    EXPECT_FALSE(shortcut_->take_change());
    g_object_unref(stranger);
    // The same path still works for the real thing.
    stand_in_.press("Activated");
    ASSERT_TRUE(until([&] { return shortcut_->held(); }));
}

TEST_F(Portal, ClosedSessionReleasesTheChord) {
    open();
    ASSERT_TRUE(until([&] { return shortcut_->stage() == Stage::bound; }));
    stand_in_.press("Activated");
    ASSERT_TRUE(until([&] { return shortcut_->held(); }));
    stand_in_.emit("Closed", stand_in_.session, "org.freedesktop.portal.Session",
                   g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
    // No Deactivated was sent, so held() can only turn false through the closing of the session.
    ASSERT_TRUE(until([&] { return shortcut_->stage() == Stage::unavailable; }));
    EXPECT_FALSE(shortcut_->held());
    ASSERT_EQ(reasons_.size(), 1U);
}

// As KDE Plasma 5.27 answers: nothing granted yet, the user is sent to the
// shortcut settings. The shortcut still fires once it has a key.
TEST_F(Portal, NothingGrantedYetIsToldOnceAndStillHeard) {
    stand_in_.bind_nothing = true;
    open();
    ASSERT_TRUE(until([&] { return shortcut_->stage() == Stage::bound; }));
    settle();
    ASSERT_EQ(reasons_.size(), 1U);
    EXPECT_EQ(shortcut_->trigger(), "");
    stand_in_.press("Activated");
    ASSERT_TRUE(until([&] { return shortcut_->held(); }));
}

struct Refusal {
    const char* name;
    bool with_interface;
    bool portal_present;
    guint32 create_response, bind_response;
    bool bind_nothing;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class PortalRefuses : public Portal, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PortalRefuses, GivesUpOnceWithAReason) {
    const auto& refusal = GetParam();
    stand_in_.create_response = refusal.create_response;
    stand_in_.bind_response = refusal.bind_response;
    stand_in_.bind_nothing = refusal.bind_nothing;
    if (refusal.portal_present) {
        open(refusal.with_interface);
    } else {
        // Nothing owns the portal's name on this bus, so the client's first call has no one to
        // answer it.
        shortcut_.emplace(client_bus_, [this](std::string_view reason) { reasons_.emplace_back(reason); });
    }
    ASSERT_TRUE(until([&] { return shortcut_->stage() == Stage::unavailable; }));
    settle();
    ASSERT_EQ(reasons_.size(), 1U);
    EXPECT_FALSE(reasons_[0].empty());
    EXPECT_FALSE(shortcut_->held());
}

// SessionRefused stops at the first step with response 2; UserCancelledTheBinding gets its session
// with 0 and then 1 from BindShortcuts. The names become part of the test names, so they are plain
// letters and must differ.
INSTANTIATE_TEST_SUITE_P(Cases, PortalRefuses,
                         ::testing::Values(Refusal{"NoPortalOnTheBus", false, false, 0, 0, false},
                                           Refusal{"PortalWithoutGlobalShortcuts", false, true, 0, 0, false},
                                           Refusal{"SessionRefused", true, true, 2, 0, false},
                                           Refusal{"UserCancelledTheBinding", true, true, 0, 1, false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
