// Quirk: bus addresses whose socket is gone are removed before start.
//
// Where: a start environment whose DBUS_SESSION_BUS_ADDRESS or
// AT_SPI_BUS_ADDRESS names a unix socket that does not answer: a terminal
// multiplexer kept from an earlier login, a runtime folder that was removed.
//
// Why: WebKit binds each socket's folder into the bus proxy's sandbox, and a
// missing one ends the app. The app needs neither bus.
//
// Proven by: StaleBusVariables in tests/shell/sandbox_test.cpp, and the gone
// session bus, gone accessibility bus and removed runtime folder cases of
// tests/e2e/sandbox.test.mjs (the sandbox stays on).
//
// Remove when: WebKit leaves out a bus it cannot bind instead of ending.
#include "webkitgtk/quirks/stale_bus_variables.hpp"

#include <glib.h>

#include <string>
#include <string_view>

#include "webkitgtk/sandbox.hpp"
#include "webkitgtk/sandbox_policy.hpp"

namespace shell::gtk {

void drop_stale_bus_variables() {
    const auto stale = stale_bus_variables(
        [](std::string_view name) { return g_getenv(std::string(name).c_str()); }, socket_answers);
    for (const auto name : stale) g_unsetenv(std::string(name).c_str());
}

}  // namespace shell::gtk
