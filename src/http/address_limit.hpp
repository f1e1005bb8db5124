#pragma once
// Open connections counted per client address, so that one machine cannot take every
// connection the server accepts.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tv::http {

class AddressLimit {
  public:
    explicit AddressLimit(std::size_t per_address) : per_address_(per_address) {}

    // Counts a new connection from address; false (and not counted) when the address
    // already holds the limit.
    bool try_open(const std::string& address);
    // A counted connection from address has ended.
    void closed(const std::string& address);
    std::size_t open_count(const std::string& address) const;

  private:
    const std::size_t per_address_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::size_t> open_;
};

}  // namespace tv::http
