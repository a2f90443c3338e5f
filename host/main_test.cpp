// The test build: the same application, drivable by WebKitWebDriver.
#include "host/app.hpp"

int main() { tavik::run({.automation = true}); }
