/*
 * Runs the application with default options: compiled-in pages, no automation.
 */
#include "host/app.hpp"

int main() { tavik::run(); }
