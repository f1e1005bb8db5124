/*
 * Hands the whole run to run_startup and returns its result as the exit status.
 */
#include "core/startup.hpp"

int main() { return tv::core::run_startup(); }
