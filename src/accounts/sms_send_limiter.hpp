#pragma once
// Limits on sending SMS codes, so that nobody can flood a phone or run up the gateway's bill:
// one send per phone per minute and a bounded number of sends per client address per hour.
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "common/clock.hpp"

namespace tv::accounts {

struct SmsSendLimits {
    double per_phone_interval = 60;  // seconds between two sends to one phone
    int per_address_per_hour = 10;   // sends from one client address within an hour
};

class SmsSendLimiter {
  public:
    explicit SmsSendLimiter(const Clock& clock, SmsSendLimits limits = {});

    // Reserves a send to phone from address: 0 when allowed (and counted), otherwise the
    // whole seconds to wait before asking again.
    long reserve(const std::string& address, const std::string& phone);
    // Gives the phone's slot back after a send that did not go out, so the user may retry at
    // once; the address keeps the send counted.
    void release_phone(const std::string& phone);

  private:
    void sweep(double now);

    const Clock& clock_;
    SmsSendLimits limits_;
    std::mutex lock_;
    std::map<std::string, double> last_send_by_phone_;
    std::map<std::string, std::deque<double>> sends_by_address_;
};

}  // namespace tv::accounts
