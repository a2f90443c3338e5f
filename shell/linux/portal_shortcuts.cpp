/*
 * Asks the desktop portal for one global shortcut and turns its press and release signals into a
 * held flag that the owner polls. The steps form a chain of callbacks: probe the interface, learn
 * the portal's unique name, subscribe to its signals, create a session, bind the shortcut.
 * Creating and binding each answer twice, first with the path of a request and then with a
 * Response signal on that path. The stage and the awaited request path decide which signals count,
 * and a failure at any step ends in give_up, from which there is no way back.
 */
#include "portal_shortcuts.hpp"

#include <string>
#include <utility>

namespace shell::gtk {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* REQUEST = "org.freedesktop.portal.Request";
constexpr const char* SESSION = "org.freedesktop.portal.Session";
// A portal backend may show the user a dialog; the answer comes as a signal,
// so only the calls themselves are bounded.
constexpr int CALL_TIMEOUT_MS = 25000;

// The random suffix keeps the paths of separate requests and sessions apart. Letters, digits and
// underscores are all an object path element may hold, so `kind` must keep to them.
std::string token(const char* kind) { return std::string(kind) + "_" + std::to_string(g_random_int()); }

}  // namespace

// `this` goes to the callbacks as a bare pointer, so the object has to stay at one address. The
// first result arrives only when the main context runs, hence `unavailable` is not called from
// inside the constructor.
PortalShortcut::PortalShortcut(GDBusConnection* bus, std::function<void(std::string_view)> unavailable)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      cancel_(g_cancellable_new()),
      unavailable_(std::move(unavailable)) {
    // Request and session paths carry the caller's unique name, ':' dropped
    // and '.' as '_'.
    const char* unique = g_dbus_connection_get_unique_name(bus_);
    // A unique name of :1.42 becomes 1_42; without a name the part stays empty.
    for (const char* c = unique != nullptr && *unique == ':' ? unique + 1 : ""; *c != '\0'; ++c)
        sender_part_ += *c == '.' ? '_' : *c;
    // Asking for the interface's version starts the portal if it is
    // activatable, and fails when no backend offers global shortcuts.
    g_dbus_connection_call(bus_, PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", SHORTCUTS, "version"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, cancel_, on_probed, this);
}

// Calls still under way finish later as cancelled, with a `self` that no longer exists; finish()
// then leaves it alone. The signal subscriptions carry the same pointer and have to be removed
// here.
PortalShortcut::~PortalShortcut() {
    g_cancellable_cancel(cancel_);
    if (request_watch_ != 0) g_dbus_connection_signal_unsubscribe(bus_, request_watch_);
    for (const guint watch : key_watch_)
        if (watch != 0) g_dbus_connection_signal_unsubscribe(bus_, watch);
    if (closed_watch_ != 0) g_dbus_connection_signal_unsubscribe(bus_, closed_watch_);
    // The farewell has no callback and no cancellable, so it can outlive this object. It must not
    // start a portal just to close a session.
    if (!session_.empty() && stage_ != Stage::unavailable) {
        g_dbus_connection_call(bus_, portal_.c_str(), session_.c_str(), SESSION, "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
    g_object_unref(cancel_);
    g_object_unref(bus_);
}

// Reading clears the flag. A press and a release between two calls give one reported change, with
// held() back at false, so a caller that polls slowly sees no press.
bool PortalShortcut::take_change() { return std::exchange(changed_, false); }

// A repeated signal for the same state is no change, so take_change() reports only real flips.
void PortalShortcut::set_held(bool held) {
    if (held_ == held) return;
    held_ = held;
    changed_ = true;
}

// Final: the first reason wins and later calls return at once. The key is let go, since no
// Deactivated will be accepted any more. `told_` is shared with read_shortcuts(), so a user
// already told of a missing key hears nothing more here.
void PortalShortcut::give_up(const std::string& reason) {
    if (stage_ == Stage::unavailable) return;
    stage_ = Stage::unavailable;
    set_held(false);
    if (unavailable_ && !told_) unavailable_(reason);
    told_ = true;
}

// With sender part 1_42 and token request_7 this gives
// /org/freedesktop/portal/desktop/request/1_42/request_7, the path the portal should use for our
// handle_token.
std::string PortalShortcut::request_path(const std::string& token) const {
    return std::string(PORTAL_PATH) + "/request/" + sender_part_ + "/" + token;
}

// Filters on `portal_`, so on_owner() must have stored the name before anything subscribes.
guint PortalShortcut::subscribe(const char* interface, const char* member, const char* path,
                                GDBusSignalCallback callback) {
    return g_dbus_connection_signal_subscribe(bus_, portal_.c_str(), interface, member, path, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
}

// One request is awaited at a time: a new watch replaces the old one. Callers with a predicted
// path watch it before they make the call, as a quick Response would otherwise be lost.
guint PortalShortcut::watch_request(const std::string& path, GDBusSignalCallback callback) {
    if (request_watch_ != 0) g_dbus_connection_signal_unsubscribe(bus_, request_watch_);
    request_ = path;
    request_watch_ = subscribe(REQUEST, "Response", path.c_str(), callback);
    return request_watch_;
}

GVariant* PortalShortcut::finish(GObject* source, GAsyncResult* result, gpointer self,
                                 std::string_view failure, bool detail) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) return reply;
    // Cancelling is the destructor's doing, so `self` may be gone by now; it is touched only for
    // other errors.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string reason{failure};
    if (detail) reason += std::string(": ") + error->message;
    g_error_free(error);
    if (!cancelled) static_cast<PortalShortcut*>(self)->give_up(reason);
    return nullptr;
}

// Only the success of the probe counts; the version itself is not looked at.
void PortalShortcut::on_probed(GObject* source, GAsyncResult* result, gpointer self) {
    GVariant* reply = finish(source, result, self, "this session offers no global-shortcuts portal");
    if (reply == nullptr) return;
    g_variant_unref(reply);
    auto* shortcut = static_cast<PortalShortcut*>(self);
    // Signals are taken only from the unique name that owns the portal now,
    // so no other client on the bus can press the chord.
    g_dbus_connection_call(shortcut->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", PORTAL_NAME),
                           G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, shortcut->cancel_,
                           on_owner, self);
}

void PortalShortcut::on_owner(GObject* source, GAsyncResult* result, gpointer self) {
    GVariant* reply = finish(source, result, self, "the global-shortcuts portal went away");
    if (reply == nullptr) return;
    auto* shortcut = static_cast<PortalShortcut*>(self);
    const char* owner = nullptr;
    // The string is borrowed from the reply, so it is copied into `portal_` before the reply is
    // released.
    g_variant_get(reply, "(&s)", &owner);
    shortcut->portal_ = owner;
    g_variant_unref(reply);
    shortcut->found_interface();
}

// These signals come from the portal's common path, not from the session's, so the handlers
// compare the session themselves. Whatever arrives before the stage is `bound` is dropped there.
void PortalShortcut::found_interface() {
    key_watch_[0] = subscribe(SHORTCUTS, "Activated", PORTAL_PATH, on_key);
    key_watch_[1] = subscribe(SHORTCUTS, "Deactivated", PORTAL_PATH, on_key);
    key_watch_[2] = subscribe(SHORTCUTS, "ShortcutsChanged", PORTAL_PATH, on_changed);
    create_session();
}

// Serves both CreateSession and BindShortcuts. The reply says only where the outcome will appear;
// the outcome itself comes with the Response signal.
void PortalShortcut::on_called(GObject* source, GAsyncResult* result, gpointer self) {
    GVariant* reply = finish(source, result, self, "the global-shortcuts portal failed", true);
    if (reply == nullptr) return;
    // The answer is the request's path; old portals chose it themselves.
    auto* shortcut = static_cast<PortalShortcut*>(self);
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // When the paths agree, the watch set before the call already fits. Otherwise it moves to the
    // portal's path, and the stage tells which handler belongs to it.
    if (shortcut->request_ != path) {
        const bool creating = shortcut->stage_ == Stage::creating;
        shortcut->watch_request(path, creating ? on_session_created : on_bound);
    }
    g_variant_unref(reply);
}

// Stage and watch are set before the call, because on_session_created() checks both the stage and
// the request path.
void PortalShortcut::create_session() {
    stage_ = Stage::creating;
    const std::string handle = token("request");
    watch_request(request_path(handle), on_session_created);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(token("session").c_str()));
    // g_variant_new takes over the builder's contents and the floating values in it, so nothing is
    // left to free here.
    g_dbus_connection_call(bus_, portal_.c_str(), PORTAL_PATH, SHORTCUTS, "CreateSession",
                           g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                           CALL_TIMEOUT_MS, cancel_, on_called, this);
}

void PortalShortcut::on_session_created(GDBusConnection*, const char*, const char* path, const char*,
                                        const char*, GVariant* parameters, gpointer self) {
    auto* shortcut = static_cast<PortalShortcut*>(self);
    // A Response for a request no longer awaited, or one that comes after the stage has moved on,
    // is ignored.
    if (shortcut->stage_ != Stage::creating || shortcut->request_ != path) return;
    // g_variant_get demands a matching type, and what a signal carries is up to its sender.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 response = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    // The documented type is a string; some portals send an object path.
    const char* session = nullptr;
    // Any response but 0 means failure or a cancelled dialog: `session` stays null and the empty
    // handle leads to give_up() below.
    if (response == 0 && !g_variant_lookup(results, "session_handle", "&s", &session))
        g_variant_lookup(results, "session_handle", "&o", &session);
    // The handle later serves as an object path in the subscription and in BindShortcuts, which
    // both require a valid one. It is copied here because `session` points into `results`.
    if (session != nullptr && g_variant_is_object_path(session)) shortcut->session_ = session;
    g_variant_unref(results);
    if (shortcut->session_.empty()) {
        shortcut->give_up("the global-shortcuts portal opened no session");
        return;
    }
    // Watched before binding, so that a session closed while the user is still being asked is
    // noticed.
    shortcut->closed_watch_ = shortcut->subscribe(SESSION, "Closed", shortcut->session_.c_str(), on_closed);
    shortcut->bind();
}

// Same pattern as create_session(): stage, watch, then call, with on_called() and on_bound()
// taking the two answers.
void PortalShortcut::bind() {
    stage_ = Stage::binding;
    const std::string handle = token("request");
    watch_request(request_path(handle), on_bound);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string("Summon the circle (hold)"));
    // Only a wish: the desktop may assign another trigger, which read_shortcuts() picks up from
    // its description.
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(PREFERRED_TRIGGER));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    // Adding `properties` here consumes that builder, so its entries have to be complete by now;
    // the same holds for `shortcuts` and `options` in the call below.
    g_variant_builder_add(&shortcuts, "(sa{sv})", SHORTCUT_ID, &properties);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
    g_dbus_connection_call(bus_, portal_.c_str(), PORTAL_PATH, SHORTCUTS, "BindShortcuts",
                           g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, cancel_, on_called,
                           this);
}

// Used for the answer to the binding and for later changes; the caller keeps ownership of the
// list. If our id is not in it, `trigger_` keeps its earlier value. A missing key leaves the stage
// at `bound`, so key signals still count once the user assigns one.
void PortalShortcut::read_shortcuts(GVariant* shortcuts) {
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    bool found = false;
    // The id is borrowed from the list, but each `properties` is a new reference that this loop
    // has to release.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        if (!found && g_strcmp0(id, SHORTCUT_ID) == 0) {
            found = true;
            const char* trigger = nullptr;
            // An absent description, or one that is not a string, counts as empty and so leads to
            // the notice below.
            trigger_ = g_variant_lookup(properties, "trigger_description", "&s", &trigger) ? trigger : "";
        }
        g_variant_unref(properties);
    }
    // KDE Plasma 5.27 grants nothing at first and opens its shortcut settings
    // instead: the shortcut exists and fires once the user gives it a key.
    if ((!found || trigger_.empty()) && !told_) {
        told_ = true;
        if (unavailable_)
            unavailable_("the desktop has given the global shortcut no key yet (its shortcut settings can)");
    }
}

void PortalShortcut::on_bound(GDBusConnection*, const char*, const char* path, const char*, const char*,
                              GVariant* parameters, gpointer self) {
    auto* shortcut = static_cast<PortalShortcut*>(self);
    if (shortcut->stage_ != Stage::binding || shortcut->request_ != path) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 response = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    // The lookup returns a reference of its own, so the list outlives `results`. It is null when
    // the entry is absent or has another type.
    GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_unref(results);
    if (response != 0 || shortcuts == nullptr) {
        if (shortcuts != nullptr) g_variant_unref(shortcuts);
        shortcut->give_up("the desktop refused the shortcut for the chord");
        return;
    }
    // From here on_key() and on_changed() accept signals. Set before reading the list, so that a
    // notice sent from there already finds the stage at `bound`.
    shortcut->stage_ = Stage::bound;
    shortcut->read_shortcuts(shortcuts);
    g_variant_unref(shortcuts);
}

void PortalShortcut::on_key(GDBusConnection*, const char* sender, const char*, const char*,
                            const char* member, GVariant* parameters, gpointer self) {
    auto* shortcut = static_cast<PortalShortcut*>(self);
    if (shortcut->stage_ != Stage::bound || shortcut->portal_ != sender) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    // The session may have other shortcuts and the portal other sessions; only our id in our
    // session moves the flag.
    if (shortcut->session_ != session || g_strcmp0(id, SHORTCUT_ID) != 0) return;
    // Just Activated and Deactivated are subscribed to this handler, so anything but the first is
    // a release.
    shortcut->set_held(g_strcmp0(member, "Activated") == 0);
}

void PortalShortcut::on_changed(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                                GVariant* parameters, gpointer self) {
    auto* shortcut = static_cast<PortalShortcut*>(self);
    if (shortcut->stage_ != Stage::bound || shortcut->portal_ != sender) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const char* session = nullptr;
    GVariant* shortcuts = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
    // The list was fetched as a new reference, so it is released below even when it belongs to
    // another session.
    if (shortcut->session_ == session) shortcut->read_shortcuts(shortcuts);
    g_variant_unref(shortcuts);
}

// No stage check: a close ends the conversation at whatever point it comes. The subscription is
// already bound to our session's path, and after give_up() the destructor sends no Close for a
// session that is gone.
void PortalShortcut::on_closed(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                               GVariant*, gpointer self) {
    auto* shortcut = static_cast<PortalShortcut*>(self);
    if (shortcut->portal_ != sender) return;
    shortcut->give_up("the desktop closed the global-shortcuts session");
}

}  // namespace shell::gtk
