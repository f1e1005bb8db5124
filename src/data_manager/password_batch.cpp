/*
 * Hashes each distinct password once, spread over several threads. The passwords are sorted and
 * stripped of repeats, the calling thread and its helpers take indexes from a shared counter, and
 * the results are paired up after all have finished.
 */
#include "data_manager/password_batch.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "common/crypto.hpp"

namespace tv::data {

std::map<std::string, std::string> hash_distinct(const std::vector<std::string>& passwords) {
    std::vector<std::string> distinct(passwords);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    std::vector<std::string> hashes(distinct.size());
    std::atomic<std::size_t> next{0};
    std::mutex error_lock;
    std::exception_ptr error;
    const auto work = [&] {
        try {
            // The atomic increment gives each index to one thread, so the writes to `hashes` need
            // no lock.
            for (std::size_t i = next++; i < distinct.size(); i = next++)
                hashes[i] = crypto::hash_password(distinct[i]);
        } catch (...) {
            std::lock_guard guard(error_lock);
            if (!error) error = std::current_exception();
            // Moves the counter to the end so no thread takes new work; hashes already under way
            // finish. Only the first exception is kept.
            next = distinct.size();
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // The caller works too, hence one helper fewer: 3 passwords on 8 cores need 2 helpers. An
    // empty batch gives 0 instead of wrapping below zero.
    const std::size_t helpers =
        std::min(cores, distinct.size()) > 0 ? std::min(cores, distinct.size()) - 1 : 0;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    // Rethrown only after the joins, since destroying a running thread object would end the
    // program.
    if (error) std::rethrow_exception(error);

    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < distinct.size(); ++i) out.emplace(distinct[i], hashes[i]);
    return out;
}

}  // namespace tv::data
