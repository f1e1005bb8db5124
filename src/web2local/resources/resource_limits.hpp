#pragma once
// Bounds of the downloads of one conversion. Defaults suit a classroom PC; each is a
// setting (environment variable) so a school with odd pages can widen them.
#include <chrono>
#include <cstddef>

namespace tv::web2local {

struct ResourceLimits {
    std::size_t max_resources = 400;           // TV_WEB2LOCAL_MAX_RESOURCES
    std::size_t max_total_bytes = 200u << 20;  // TV_WEB2LOCAL_MAX_TOTAL_MB
    std::size_t max_file_bytes = 50u << 20;    // TV_WEB2LOCAL_MAX_FILE_MB
    std::chrono::seconds deadline{300};        // TV_WEB2LOCAL_DOWNLOAD_SECONDS
    std::size_t parallel = 6;                  // TV_WEB2LOCAL_PARALLEL
    std::size_t css_import_depth = 8;

    // The defaults, overridden by the environment variables named above (whole positive
    // numbers; anything else keeps the default).
    static ResourceLimits from_environment();
};

}  // namespace tv::web2local
