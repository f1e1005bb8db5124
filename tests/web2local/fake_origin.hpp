#pragma once
// The fake origins of these tests are the provider test server on 127.0.0.1.
#include <string>

#include "ai_services/fake_provider.hpp"

namespace tv::testing {

// "http://127.0.0.1:<port>" of the server.
inline std::string origin(const FakeProvider& p) {
    const std::string base = p.base_url();  // ".../v1"
    return base.substr(0, base.size() - 3);
}

}  // namespace tv::testing
