/*
 * Keeps one number per thread, which reads 0 until set_thread_slot changes it.
 */
#include "http/thread_slot.hpp"

namespace tv::http {

namespace {
thread_local std::size_t slot_of_thread = 0;
}

std::size_t thread_slot() {
    return slot_of_thread;
}

void set_thread_slot(std::size_t slot) {
    slot_of_thread = slot;
}

}  // namespace tv::http
