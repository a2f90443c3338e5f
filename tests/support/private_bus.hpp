#pragma once

// A dbus-daemon of the test's own, which knows no activatable services, so no
// real service is ever started; and the bounded waits tests on it turn their
// main context with.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <system_error>

namespace tavik::test {

class PrivateBus {
public:
    PrivateBus() {
        char dir_template[] = "/tmp/private-bus-XXXXXX";
        dir_ = g_mkdtemp(dir_template);
        const std::string config = dir_ + "/bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
            << dir_
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        const std::string config_arg = "--config-file=" + config;
        const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr};
        int out = -1;
        GError* error = nullptr;
        // The daemon ends with the test even when the test dies, and keeps off its
        // standard error: a runner waits for that stream to close.
        const GSpawnChildSetupFunc die_with_parent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); };
        // Spawned directly (not through GLib's intermediate child, whose exit
        // would fire the death signal at once) and reaped by the destructor.
        const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                    G_SPAWN_STDERR_TO_DEV_NULL);
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, flags, die_with_parent,
                                      nullptr, &pid_, nullptr, &out, nullptr, &error)) {
            ADD_FAILURE() << "cannot start dbus-daemon: " << error->message;
            g_error_free(error);
            return;
        }
        FILE* stream = fdopen(out, "r");
        char line[512] = {};
        if (fgets(line, sizeof line, stream) != nullptr) address_ = g_strstrip(line);
        fclose(stream);
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        g_spawn_close_pid(pid_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // A new client connection; its replies and signals go to the caller's
    // thread-default main context.
    GDBusConnection* connect() const {
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus == nullptr) {
            ADD_FAILURE() << "cannot connect to the private bus: " << error->message;
            g_error_free(error);
        }
        return bus;
    }

private:
    std::string dir_;
    std::string address_;
    GPid pid_ = 0;
};

// Turns `context` until `done` holds; a bounded wait on a condition.
inline bool until(GMainContext* context, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        GSource* tick = g_timeout_source_new(50);
        g_source_set_callback(
            tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return true;
}

// Every message sent so far has been handled: a round trip from each
// connection in turn, senders before receivers.
inline void settle(GMainContext* context, std::initializer_list<GDBusConnection*> buses) {
    for (GDBusConnection* bus : buses) {
        bool answered = false;
        g_dbus_connection_call(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer flag) {
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                if (reply != nullptr) g_variant_unref(reply);
                *static_cast<bool*>(flag) = true;
            },
            &answered);
        ASSERT_TRUE(until(context, [&] { return answered; }));
    }
}

}  // namespace tavik::test
