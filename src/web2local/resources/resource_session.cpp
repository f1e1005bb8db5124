/*
 * Downloads resources for one conversion, writes them below the output folder and remembers which
 * address became which local file. Both download methods clean and filter their input, fetch the
 * remaining addresses as one batch, then go through the answers one by one. An address enters
 * downloaded_ only after its file was written, so a failed one can be asked for again by a later
 * call. The two methods share that map, the budget and the report, so what one has copied the
 * other answers without a new request.
 */
#include "web2local/resources/resource_session.hpp"

#include "common/text.hpp"
#include "web2local/resources/reference_rules.hpp"
#include "web2local/resources/url_ref.hpp"

namespace tv::web2local {

namespace {

// Serves only to shorten log lines here; a query stays in the result, and an address ending in "/"
// gives an empty text.
std::string last_segment(const std::string& url) {
    auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

// A 200 answer with an empty body counts as not received, so it is reported as a failure and no
// empty file is written.
bool received(const DownloadAnswer& r) {
    return r.ok() && r.status == 200 && !r.body.empty();
}

}  // namespace

std::string normalize_relative(std::string_view path) {
    std::string p = text::replace_all(path, "\\", "/");
    std::string out;
    // Dropping empty segments removes leading and doubled slashes alike: "/a//./b\c" becomes
    // "a/b/c", while "../x" stays as it is.
    for (const auto& seg : text::split(p, '/')) {
        if (seg.empty() || seg == ".") continue;
        if (!out.empty()) out += '/';
        out += seg;
    }
    return out;
}

ResourceSession::ResourceSession(std::string original_url, std::filesystem::path output_dir,
                                 Fetch fetch, ResourceLimits limits, Log log)
    : original_url_(std::move(original_url)),
      output_(std::move(output_dir)),
      fetch_(std::move(fetch)),
      log_(std::move(log)),
      budget_(limits) {}

void ResourceSession::log(const std::string& line) const {
    // An empty Log is allowed; the line is then dropped, so callers need no check of their own.
    if (log_) log_(line);
}

// The lookup compares the exact text. The download methods store addresses after clean_url, so
// they also clean an address before asking.
std::optional<std::string> ResourceSession::known(const std::string& url) const {
    auto it = downloaded_.find(url);
    if (it == downloaded_.end()) return std::nullopt;
    return it->second;
}

// Called after each fetched batch. The budget keeps reporting a cap once it is hit, so a flag for
// each cap limits its message to one per session.
void ResourceSession::note_caps() {
    const auto& l = budget_.limits();
    if (budget_.count_cap_hit() && !count_cap_logged_) {
        count_cap_logged_ = true;
        log("  [下载] ⚠️ 已达资源数量上限 (" + std::to_string(l.max_resources) +
            " 个)，其余资源不再下载");
    }
    if (budget_.bytes_cap_hit() && !bytes_cap_logged_) {
        bytes_cap_logged_ = true;
        log("  [下载] ⚠️ 已达下载总量上限 (" +
            std::to_string(l.max_total_bytes >> 20) + " MB)，其余资源不再下载");
    }
    if (budget_.deadline_hit() && !deadline_logged_) {
        deadline_logged_ = true;
        log("  [下载] ⚠️ 下载总时限 (" + std::to_string(l.deadline.count()) +
            " 秒) 已到，其余资源不再下载");
    }
}

void ResourceSession::record_failure(const std::string& url, const DownloadAnswer& r) {
    using F = DownloadAnswer::Failure;
    // The failure kind is looked at before the status, which counts only when there was no such
    // failure. Refused and oversized downloads are listed apart from the ones that failed.
    if (r.failure == F::kRefused || r.failure == F::kTooLarge)
        report_.refused.push_back({url, r.error});
    else if (r.failure != F::kNone)
        report_.failed.push_back({url, r.error});
    else if (r.status != 200)
        report_.failed.push_back({url, "HTTP " + std::to_string(r.status)});
    else
        report_.failed.push_back({url, "空文件"});
}

std::map<std::string, std::string> ResourceSession::download_to_data(
    const std::vector<std::string>& refs) {
    std::map<std::string, std::string> result;
    std::vector<std::string> pending;
    std::map<std::string, std::vector<std::string>> wanted_by;  // address → given texts
    for (const auto& ref : refs) {
        std::string url = clean_url(strip_ref(ref));
        if (url.empty() || is_inline_form(url)) continue;
        if (auto name = known(url)) {
            result[ref] = *name;
            continue;
        }
        if (!is_http_url(url)) continue;  // nothing is read from the server's own disk
        // Different texts can name one address, such as the same link with and without quotes. The
        // address is queued only while its list is empty, so it is fetched once and each text
        // still gets an entry in the result.
        auto& texts = wanted_by[url];
        if (texts.empty()) pending.push_back(url);
        texts.push_back(ref);
    }
    if (pending.empty()) return result;

    // The loop below pairs answers[i] with pending[i], so it relies on one answer for each
    // address, in the same order.
    auto answers = fetch_batch(pending, fetch_, budget_);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const std::string& url = pending[i];
        const DownloadAnswer& r = answers[i];
        using F = DownloadAnswer::Failure;
        if (!received(r)) {
            if (r.failure == F::kTimeout)
                log("  [下载] ⚠️ 超时: " + url);
            else if (r.failure == F::kTooLarge)
                log("  [下载] ⚠️ 文件过大: " + url + " → " + r.error);
            else if (r.failure == F::kRefused)
                log("  [下载] ⚠️ 已拒绝: " + url + " → " + r.error);
            else if (r.failure != F::kNone)
                log("  [下载] ⚠️ 请求失败: " + url + " → " + r.error);
            else if (r.status != 200)
                log("  [下载] ⚠️ HTTP " + std::to_string(r.status) + ": " + url);
            else
                log("  [下载] ⚠️ 空文件: " + url);
            record_failure(url, r);
            continue;
        }
        // The name is claimed only once there is a body to store, so a failed download uses up
        // none. Claiming in this loop also makes names follow the order of the addresses, not the
        // order in which downloads end.
        std::string name = names_.claim(url);
        std::string error;
        if (!output_.write(data_dir_ + "/" + name, r.body, &error)) {
            log("  [下载] ⚠️ 未知错误: " + url + " → " + error);
            report_.failed.push_back({url, error});
            continue;
        }
        log("  [下载] ✓ " + name + " (" + kb_text(r.body.size()) + " KB)");
        downloaded_[url] = name;
        report_.localized.emplace_back(url, data_dir_ + "/" + name);
        // The result is keyed by the texts as the caller gave them, quotes included, so the caller
        // can look up its own spelling.
        for (const auto& ref : wanted_by[url]) result[ref] = name;
    }
    note_caps();
    return result;
}

std::map<std::string, std::string> ResourceSession::download_preserving(
    const std::vector<std::pair<std::string, std::string>>& items) {
    std::map<std::string, std::string> result;
    std::vector<std::string> pending;
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const auto& [rel_given, raw_url] : items) {
        std::string url = clean_url(raw_url);
        if (url.empty()) continue;
        if (auto rel = known(url)) {
            result[url] = *rel;
            continue;
        }
        // When two pairs share an address, the path of the first one is used and the second is
        // passed over.
        if (!seen.insert(url).second) continue;
        std::string rel = normalize_relative(rel_given.empty() ? url_path(url) : rel_given);
        // Given paths are checked as written: "/x" or "../x" must not be quietly re-rooted.
        std::string why = output_.refusal(text::replace_all(rel_given, "\\", "/"));
        // An empty given path says nothing about the path really used, so the answer for rel
        // replaces it. Otherwise rel is checked only if the given text passed, which keeps the
        // first reason found for the log and the report.
        if (rel_given.empty() || why.empty()) why = output_.refusal(rel);
        if (!why.empty()) {
            log("  [下载] ⚠️ 路径越出输出文件夹，已拒绝: " + rel_given + " (" +
                why + ")");
            report_.refused.push_back({url, "路径 " + rel_given + ": " + why});
            continue;
        }
        // pending and paths must grow together, since the loop after the fetch uses one index for
        // both.
        pending.push_back(url);
        paths.push_back(rel);
    }
    if (pending.empty()) return result;

    auto answers = fetch_batch(pending, fetch_, budget_);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const std::string& url = pending[i];
        const DownloadAnswer& r = answers[i];
        std::string name = last_segment(url);
        using F = DownloadAnswer::Failure;
        if (!received(r)) {
            if (r.failure == F::kTimeout)
                log("  [下载] ⚠️ 超时: " + name);
            else if (r.failure != F::kNone)
                log("  [下载] ⚠️ 失败: " + name + " → " + r.error);
            else
                log("  [下载] ⚠️ HTTP " + std::to_string(r.status) + ": " + name);
            record_failure(url, r);
            continue;
        }
        std::string error;
        if (!output_.write(paths[i], r.body, &error)) {
            log("  [下载] ⚠️ 失败: " + name + " → " + error);
            report_.failed.push_back({url, error});
            continue;
        }
        log("  [下载] ✓ " + paths[i] + " (" + kb_text(r.body.size()) + " KB)");
        // Of the stored paths, "data/a.png" has its name reserved below, while "data/x/a.png" has
        // not, as it does not lie directly in the data folder.
        downloaded_[url] = paths[i];
        // A file placed straight into the data folder keeps its name from later copies.
        if (text::starts_with(paths[i], data_dir_ + "/") &&
            paths[i].find('/', data_dir_.size() + 1) == std::string::npos)
            names_.reserve(paths[i].substr(data_dir_.size() + 1));
        report_.localized.emplace_back(url, paths[i]);
        result[url] = paths[i];
    }
    note_caps();
    return result;
}

}  // namespace tv::web2local
