/*
 * Builds the long-lived state that conversions share from the environment and the program's paths.
 * The constructor settles the size cap and the address guard first, then gives that guard to both
 * the plain fetcher and the headless browser.
 */
#include "web2local/web2local_service.hpp"

#include "common/text.hpp"

namespace tv::web2local {
namespace {

std::size_t max_bytes_setting(const ai_services::EnvLookup& env) {
    const auto v = env("TV_WEB2LOCAL_MAX_MB");
    // Unset, zero and negative values all end as 20; "5" gives 5 * 1024 * 1024 = 5242880 bytes.
    const long long mb = v ? text::parse_int_or(text::trim(*v), 20) : 20;
    return static_cast<std::size_t>(mb > 0 ? mb : 20) * 1024u * 1024u;
}

HeadlessSettings headless_settings(const Paths& paths, const ai_services::EnvLookup& env,
                                   std::size_t max_bytes) {
    HeadlessSettings s;
    s.max_bytes = max_bytes;
    if (auto v = env("TV_NODE"); v && !v->empty()) s.node = *v;
    s.browser = "/usr/bin/chromium";
    if (auto v = env("TV_CHROMIUM"); v && !v->empty()) s.browser = *v;
    if (auto v = env("TV_NODE_MODULES"); v && !v->empty()) {
        s.node_modules = *v;
    } else {
        const auto beside_build =
            paths.exe_dir.parent_path() / "tools" / "headless-fetch" / "node_modules";
        std::error_code ec;
        // The error_code overload makes a missing folder a plain false instead of an exception.
        s.node_modules = std::filesystem::is_directory(beside_build, ec)
                             ? beside_build
                             : (paths.exe_dir / ".." / ".." / "node" / "workspace" / "node_modules")
                                   .lexically_normal();
    }
    return s;
}

}  // namespace

// Members are initialized in the header's declaration order, so max_bytes_ and guard_ must stay
// declared before fetcher_ and headless_, which use them.
Web2LocalService::Web2LocalService(Paths paths, const ai_services::EnvLookup& env)
    : paths_(std::move(paths)),
      max_bytes_(max_bytes_setting(env)),
      guard_(load_allow_list(paths_, env("TV_FETCH_ALLOW"))),
      fetcher_(guard_),
      headless_(headless_settings(paths_, env, max_bytes_), guard_),
      resource_limits_(ResourceLimits::from_environment()) {}

}  // namespace tv::web2local
