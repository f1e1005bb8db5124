#pragma once
// Spooled bodies on their way from the socket that received them to the request that reads
// them. The socket files each one under a fresh random token and passes the token on in a
// header of the request it hands the server library; converting that request claims the
// body by its token. A token is good once; what nobody claims (the connection ended first)
// is dropped by its socket, or at the latest an hour later.
#include <memory>
#include <string>
#include <string_view>

#include "http/spool_file.hpp"

namespace tv::http {

// The header that carries a token. The socket removes any copy a client sends.
inline constexpr std::string_view kSpoolTokenHeader = "X-Tv-Spooled-Body";

class SpoolRegistry {
  public:
    // Files the body; returns its token.
    static std::string put(std::unique_ptr<SpoolFile> file);
    // The body filed under token, taken out; nullptr for an unknown or used token.
    static std::unique_ptr<SpoolFile> claim(std::string_view token);
    // Removes an unclaimed body (nothing when it was claimed).
    static void drop(const std::string& token);
    // Bodies waiting to be claimed.
    static std::size_t waiting();
};

}  // namespace tv::http
