#pragma once

namespace shell::gtk {

// Removes a bus variable whose socket does not answer (see
// stale_bus_variables.cpp). Before GTK and WebKit read the environment.
void drop_stale_bus_variables();

}  // namespace shell::gtk
