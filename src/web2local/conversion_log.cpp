/*
 * Passes each line to the shared log and keeps a copy per conversion, which a listener receives in
 * full.
 */
#include "web2local/conversion_log.hpp"

#include <cstdio>

#include "common/log.hpp"

namespace tv::web2local {

void ConversionLog::line(const std::string& text) {
    log::line(text);
    std::vector<std::string> snapshot;
    {
        std::lock_guard lock(lock_);
        lines_.push_back(text);
        if (listener_) snapshot = lines_;
    }
    // Called after the mutex is released, so a listener may call lines() without deadlocking.
    if (listener_) listener_(snapshot);
}

std::vector<std::string> ConversionLog::lines() const {
    std::lock_guard lock(lock_);
    return lines_;
}

// 1536 gives "1.5".
std::string kb(std::size_t length) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(length) / 1024.0);
    return buf;
}

}  // namespace tv::web2local
