#pragma once
// The SMS gateway's HTTPS transport over libcurl. One instance keeps one pool of connections
// (a libcurl share object, locked per kind of shared data), so request threads send at the
// same time without waiting for each other and still reuse open connections.
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace tv::accounts {

struct SmsTlsOptions {
    std::string ca_file;         // "" for the system's authorities
    std::string security_level;  // "" for the platform's default
};

struct SmsPostResult {
    bool ok = false;  // an answer arrived (any status)
    long status = 0;
    std::string body;
    std::string error;   // why no answer arrived, as the library put it: for the log
    std::string reason;  // the same in plain words, for the user
};

class SmsHttp {
  public:
    SmsHttp();
    ~SmsHttp();
    SmsHttp(const SmsHttp&) = delete;
    SmsHttp& operator=(const SmsHttp&) = delete;

    // POSTs body with Content-Type application/json; HTTPS only, the peer's certificate
    // chain and host name verified, no redirects followed.
    SmsPostResult post(const std::string& url, const std::string& body,
                       std::chrono::milliseconds timeout, const SmsTlsOptions& tls);

  private:
    struct Share;
    std::unique_ptr<Share> share_;
};

}  // namespace tv::accounts
