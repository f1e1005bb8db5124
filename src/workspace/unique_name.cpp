/*
 * Finds a free name by trying to take it, not by looking first, so no gap opens between check and
 * use. The caller's function does the taking and answers with an errno value.
 */
#include "workspace/unique_name.hpp"

#include <cerrno>
#include <cstring>

#include "common/crypto.hpp"
#include "common/text.hpp"

namespace tv::workspace {
namespace {

// Far beyond any real folder; stops a search that cannot succeed.
constexpr int kMaxNumber = 1'000'000;

}  // namespace

std::string numbered_name(std::string_view name, int n) {
    if (n == 0) return std::string(name);
    const text::StemExt parts = text::split_ext(name);
    return parts.stem + "_" + std::to_string(n) + parts.ext;
}

Placed place_unique(const std::filesystem::path& dir, std::string_view name,
                    const std::function<int(const std::filesystem::path&)>& place) {
    for (int n = 0; n <= kMaxNumber; ++n) {
        // Built from the original name each time: with report.pdf and report_1.pdf taken, the
        // third try is report_2.pdf, not report_1_2.pdf.
        const std::string candidate = numbered_name(name, n);
        const int err = place(dir / candidate);
        if (err == 0) return {true, candidate, {}};
        if (err != EEXIST) return {false, {}, std::strerror(err)};
    }
    return {false, {}, "no free name for " + std::string(name)};
}

std::string temporary_name() {
    // Eight random bytes give 16 hex digits, so clashes are very unlikely.
    return ".tv-tmp-" + crypto::hex(crypto::random_bytes(8));
}

}  // namespace tv::workspace
