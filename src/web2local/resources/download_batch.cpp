/*
 * Runs a list of downloads on a few threads while one shared budget limits their time, number and
 * bytes. fetch_batch lets its workers claim addresses by index, and fetch_one takes each through
 * the deadline, a slot and the remaining room before it calls the fetcher. The budget's counters
 * are atomic, so workers need no lock, and they carry over when the same budget is passed to
 * another batch.
 */
#include "web2local/resources/download_batch.hpp"

#include <algorithm>
#include <thread>

namespace tv::web2local {

DownloadBudget::DownloadBudget(const ResourceLimits& limits)
    : limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.deadline) {}

// The limit is tested again whenever another thread changed the counter first: with a cap of 200
// and 199 taken, two callers may both read 199, but the loser reloads 200 and is refused. A plain
// increment could pass the cap.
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
        // Written as a subtraction so that cur + n cannot overflow, with min keeping the
        // difference from going below zero. With a cap of 100 and 90 used, 10 bytes fit and 11 do
        // not.
        if (n > limits_.max_total_bytes - std::min(cur, limits_.max_total_bytes)) {
            bytes_cap_hit_ = true;
            return false;
        }
    } while (!bytes_.compare_exchange_weak(cur, cur + n));
    return true;
}

std::chrono::seconds DownloadBudget::seconds_left() {
    // A transfer's own time-out may fire a little before ours; the margin keeps a transfer
    // that ended "one second before the deadline" from starting another whole second.
    const auto margin = std::chrono::milliseconds(100);
    // The cast drops fractions: 2.05 s before the deadline leaves 1.95 s after the margin and
    // gives 1, while 1.05 s gives 0 and marks the deadline as hit.
    auto left = std::chrono::duration_cast<std::chrono::seconds>(
        deadline_ - std::chrono::steady_clock::now() - margin);
    if (left.count() <= 0) {
        deadline_hit_ = true;
        return std::chrono::seconds(0);
    }
    return left;
}

// Reserves nothing, so parallel transfers may be offered the same room; add_bytes decides
// afterwards which bodies fit.
std::size_t DownloadBudget::room() const {
    std::size_t used = bytes_.load();
    std::size_t left = used >= limits_.max_total_bytes ? 0 : limits_.max_total_bytes - used;
    return std::min(left, limits_.max_file_bytes);
}

namespace {

DownloadAnswer refused(DownloadAnswer::Failure kind, const char* why) {
    DownloadAnswer r;
    r.failure = kind;
    r.error = why;
    return r;
}

const char* const kUserAgent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/120.0.0.0 Safari/537.36";

DownloadAnswer sorted(FetchResult r) {
    using F = DownloadAnswer::Failure;
    DownloadAnswer a;
    if (!r.ok) {
        // The flags come first; a time-out is known only by its error text, so a differently
        // worded one counts as kNetwork.
        a.failure = r.refused     ? F::kRefused
                    : r.too_large ? F::kTooLarge
                    : (r.error == "请求超时" || r.error.find("timed out") != std::string::npos)
                        ? F::kTimeout
                        : F::kNetwork;
        a.error = std::move(r.error);
        return a;
    }
    a.status = r.status;
    a.final_url = std::move(r.final_url);
    a.content_type = std::move(r.content_type);
    a.body = std::move(r.body);
    return a;
}

DownloadAnswer fetch_one(const std::string& url, const Fetch& fetch, DownloadBudget& budget) {
    const auto left = budget.seconds_left();
    if (left.count() == 0) return refused(DownloadAnswer::Failure::kTimeout, kDeadlineText);
    if (!budget.take_slot()) return refused(DownloadAnswer::Failure::kRefused, kCountCapText);
    std::size_t room = budget.room();
    if (room == 0) {
        budget.return_slot();
        return refused(DownloadAnswer::Failure::kTooLarge, budget.note_bytes_cap());
    }
    FetchRequest req;
    req.url = url;
    req.headers = {kUserAgent, "Accept: */*"};
    req.max_bytes = room;
    req.max_redirects = 10;
    // The conversion's one deadline bounds every transfer.
    req.total_timeout = left;
    DownloadAnswer r;
    // An exception leaving a worker thread would end the program, so it becomes a failed answer.
    try {
        r = sorted(fetch(req));
    } catch (const std::exception& e) {
        r = refused(DownloadAnswer::Failure::kNetwork, e.what());
    }
    if (r.ok() && r.status == 200 && !r.body.empty() && !budget.add_bytes(r.body.size())) {
        r = refused(DownloadAnswer::Failure::kTooLarge, kBytesCapText);
    }
    if (r.failure == DownloadAnswer::Failure::kTooLarge && room < budget.limits().max_file_bytes)
        r.error = budget.note_bytes_cap();  // the file met the total's end, not its own cap
    // Only a 200 with a body that fitted the budget keeps its slot.
    if (!r.ok() || r.status != 200 || r.body.empty()) budget.return_slot();
    return r;
}

}  // namespace

std::vector<DownloadAnswer> fetch_batch(const std::vector<std::string>& urls, const Fetch& fetch,
                                        DownloadBudget& budget) {
    std::vector<DownloadAnswer> out(urls.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // Each index is handed out once, so workers write to different elements of out, which must
        // not be resized meanwhile.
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
