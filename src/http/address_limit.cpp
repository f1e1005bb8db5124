/*
 * Keeps a mutex-guarded connection count per address; each try_open that returned true must be
 * paired with one closed call.
 */
#include "http/address_limit.hpp"

namespace tv::http {

bool AddressLimit::try_open(const std::string& address) {
    std::lock_guard lock(mu_);
    auto& n = open_[address];
    if (n >= per_address_) return false;
    ++n;
    return true;
}

void AddressLimit::closed(const std::string& address) {
    std::lock_guard lock(mu_);
    const auto it = open_.find(address);
    // An unknown address is ignored, since lowering an unsigned zero would wrap around.
    if (it == open_.end()) return;
    // Addresses without connections are forgotten, so the table stays small.
    if (--it->second == 0) open_.erase(it);
}

std::size_t AddressLimit::open_count(const std::string& address) const {
    std::lock_guard lock(mu_);
    const auto it = open_.find(address);
    return it == open_.end() ? 0 : it->second;
}

}  // namespace tv::http
