// The development build: pages come from the UI's dev server on the loopback
// interface (scripts/dev), so changes show at once through hot module
// replacement. Never shipped.
#include <cstdio>
#include <cstdlib>

#include "host/app.hpp"
#include "host/dev_origin.hpp"

int main() {
    const char* port = std::getenv("TAVIK_DEV_PORT");
    auto origin = tavik::dev_server_origin(port != nullptr ? port : "1420");
    if (!origin) {
        std::fprintf(stderr, "tavik-dev: TAVIK_DEV_PORT is not a port number (1 to 65535): \"%s\"\n", port);
        return 2;
    }
    tavik::run({.page_origin = std::move(*origin)});
}
