#pragma once

namespace tv::core {

// The program: log capture, shipped defaults, data store, ports, listeners, then console
// mode until the process is stopped. Returns the exit code.
int run_startup();

}  // namespace tv::core
