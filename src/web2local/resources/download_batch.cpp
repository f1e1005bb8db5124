#include "web2local/resources/download_batch.hpp"

#include <algorithm>
#include <thread>

namespace tv::web2local {

DownloadBudget::DownloadBudget(const ResourceLimits& limits)
    : limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.deadline) {}

bool DownloadBudget::take_slot() {
    std::size_t cur = slots_.load();
    do {
        if (cur >= limits_.max_resources) {
            count_cap_hit_ = true;
            return false;
        }
    } while (!slots_.compare_exchange_weak(cur, cur + 1));
    return true;
}

void DownloadBudget::return_slot() {
    --slots_;
}

bool DownloadBudget::add_bytes(std::size_t n) {
    std::size_t cur = bytes_.load();
    do {
        if (n > limits_.max_total_bytes - std::min(cur, limits_.max_total_bytes)) {
            bytes_cap_hit_ = true;
            return false;
        }
    } while (!bytes_.compare_exchange_weak(cur, cur + n));
    return true;
}

std::size_t DownloadBudget::room() const {
    std::size_t used = bytes_.load();
    std::size_t left = used >= limits_.max_total_bytes ? 0 : limits_.max_total_bytes - used;
    return std::min(left, limits_.max_file_bytes);
}

namespace {

FetchResponse refused(FetchResponse::Failure kind, const char* why) {
    FetchResponse r;
    r.failure = kind;
    r.error = why;
    return r;
}

FetchResponse fetch_one(const std::string& url, const Fetch& fetch, DownloadBudget& budget) {
    if (budget.expired()) return refused(FetchResponse::Failure::kTimeout, kDeadlineText);
    if (!budget.take_slot()) return refused(FetchResponse::Failure::kRefused, kCountCapText);
    std::size_t room = budget.room();
    if (room == 0) {
        budget.return_slot();
        return refused(FetchResponse::Failure::kTooLarge, budget.note_bytes_cap());
    }
    FetchRequest req{url, room, budget.deadline()};
    FetchResponse r;
    try {
        r = fetch(req);
    } catch (const std::exception& e) {
        r = refused(FetchResponse::Failure::kNetwork, e.what());
    }
    if (r.ok() && r.status == 200 && !r.body.empty() && !budget.add_bytes(r.body.size())) {
        r = refused(FetchResponse::Failure::kTooLarge, kBytesCapText);
    }
    if (r.failure == FetchResponse::Failure::kTooLarge && room < budget.limits().max_file_bytes)
        r.error = budget.note_bytes_cap();  // the file met the total's end, not its own cap
    if (!r.ok() || r.status != 200 || r.body.empty()) budget.return_slot();
    return r;
}

}  // namespace

std::vector<FetchResponse> fetch_batch(const std::vector<std::string>& urls, const Fetch& fetch,
                                       DownloadBudget& budget) {
    std::vector<FetchResponse> out(urls.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < urls.size(); i = next++)
            out[i] = fetch_one(urls[i], fetch, budget);
    };
    std::size_t n = std::min(std::max<std::size_t>(budget.limits().parallel, 1), urls.size());
    if (n <= 1) {
        worker();
        return out;
    }
    {
        std::vector<std::jthread> threads;
        threads.reserve(n);
        for (std::size_t i = 0; i < n; ++i) threads.emplace_back(worker);
    }  // every worker has joined before the answers are handed out
    return out;
}

}  // namespace tv::web2local
