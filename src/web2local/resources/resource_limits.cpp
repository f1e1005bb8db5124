/*
 * Builds the limits of one conversion from the struct's defaults, each replaced only when its
 * environment variable holds an acceptable number.
 */
#include "web2local/resources/resource_limits.hpp"

#include <cstdlib>

#include "common/text.hpp"

namespace tv::web2local {

namespace {

template <class T>
void read_positive(const char* name, T& value, long long scale = 1) {
    const char* raw = std::getenv(name);
    if (!raw) return;
    auto n = text::parse_int(raw);
    // Dividing the bound by scale keeps the product below 2^40: with a scale of 1 << 20, the
    // largest accepted n is 1048575.
    if (n && *n > 0 && *n < (1LL << 40) / scale) value = static_cast<T>(*n * scale);
}

}  // namespace

ResourceLimits ResourceLimits::from_environment() {
    ResourceLimits l;
    read_positive("TV_WEB2LOCAL_MAX_RESOURCES", l.max_resources);
    read_positive("TV_WEB2LOCAL_MAX_TOTAL_MB", l.max_total_bytes, 1LL << 20);
    read_positive("TV_WEB2LOCAL_MAX_FILE_MB", l.max_file_bytes, 1LL << 20);
    long long secs = 0;
    read_positive("TV_WEB2LOCAL_DOWNLOAD_SECONDS", secs);
    // Zero means nothing acceptable was read, so the default deadline stays.
    if (secs > 0) l.deadline = std::chrono::seconds(secs);
    read_positive("TV_WEB2LOCAL_PARALLEL", l.parallel);
    if (l.parallel > 32) l.parallel = 32;
    return l;
}

}  // namespace tv::web2local
