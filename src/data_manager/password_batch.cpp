#include "data_manager/password_batch.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "common/crypto.hpp"

namespace tv::data {

std::vector<std::string> hash_passwords(const std::vector<std::string>& passwords) {
    std::map<std::string, std::size_t> slot_of;  // distinct password -> index in `distinct`
    std::vector<std::string> distinct;
    for (const std::string& p : passwords) {
        if (slot_of.emplace(p, distinct.size()).second) distinct.push_back(p);
    }
    std::vector<std::string> hashes(distinct.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < distinct.size(); i = next++)
            hashes[i] = crypto::hash_password(distinct[i]);
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min(cores, distinct.size()) - (distinct.empty() ? 0 : 1);
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
    work();
    threads.clear();  // joins

    std::vector<std::string> out;
    out.reserve(passwords.size());
    for (const std::string& p : passwords) out.push_back(hashes[slot_of.at(p)]);
    return out;
}

}  // namespace tv::data
