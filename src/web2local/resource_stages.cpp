#include "web2local/resource_stages.hpp"

namespace tv::web2local {

ResourceStages resource_stages() {
    // The resource download stages plug in here.
    return {};
}

}  // namespace tv::web2local
