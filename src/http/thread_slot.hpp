#pragma once
// Which of the server's I/O threads is running: 1, 2, ... on them, 0 on every other thread.
// A cache every request reads keeps one part per slot, so the I/O threads never wait for
// each other's lookups.
#include <cstddef>

namespace tv::http {

std::size_t thread_slot();
// Called once by each I/O thread before it serves anything.
void set_thread_slot(std::size_t slot);

}  // namespace tv::http
