#pragma once

namespace tv::core {

// The program: log capture, shipped defaults, data store, ports, listeners, then the
// desktop console window (or, without a display, console mode) until the service is
// stopped. Returns the exit code.
int run_startup();

}  // namespace tv::core
