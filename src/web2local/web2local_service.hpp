#pragma once
// The long-lived state of the page localizer, owned by the server's services: the address
// guard with its allow-list, the fetchers, the size cap, the bounds of the resource
// downloads and the progress of running conversions.
//
// Settings (read once at start):
//   TV_FETCH_ALLOW        addresses, ranges and host names fetches may reach although they
//                         are not public (also [WEB2LOCAL] fetch_allow in config.ini)
//   TV_WEB2LOCAL_MAX_MB   cap of the fetched page and of each stage's output (default 20)
//   TV_NODE_MODULES       folder holding playwright-core for the headless fetch (default:
//                         tools/headless-fetch/node_modules beside the build folder when
//                         there, else node/workspace/node_modules two folders above the
//                         program)
//   TV_NODE               the Node.js program (default "node", found through PATH)
//   TV_CHROMIUM           the Chromium executable (default /usr/bin/chromium)
#include <memory>

#include "ai_services/ai_config.hpp"
#include "ai_services/progress.hpp"
#include "common/paths.hpp"
#include "web2local/address_guard.hpp"
#include "web2local/fetcher.hpp"
#include "web2local/headless_fetch.hpp"
#include "web2local/resources/resource_limits.hpp"

namespace tv::web2local {

class Web2LocalService {
  public:
    Web2LocalService(Paths paths, const ai_services::EnvLookup& env);
    Web2LocalService(const Web2LocalService&) = delete;
    Web2LocalService& operator=(const Web2LocalService&) = delete;

    const Paths& paths() const { return paths_; }
    const AddressGuard& guard() const { return guard_; }
    const Fetcher& fetcher() const { return fetcher_; }
    const HeadlessFetcher& headless() const { return headless_; }
    std::size_t max_bytes() const { return max_bytes_; }
    const ResourceLimits& resource_limits() const { return resource_limits_; }
    ai_services::ProgressRegistry& progress() { return progress_; }

  private:
    Paths paths_;
    std::size_t max_bytes_;
    AddressGuard guard_;
    Fetcher fetcher_;
    HeadlessFetcher headless_;
    ResourceLimits resource_limits_;
    ai_services::ProgressRegistry progress_;
};

}  // namespace tv::web2local
