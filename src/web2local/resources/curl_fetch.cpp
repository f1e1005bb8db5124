/*
 * Performs one GET through libcurl and returns either the response or a failure kind with its
 * reason. curl_fetch takes one turn per address: it checks the address, transfers into a Sink
 * through on_write on a new handle, then returns or goes on to the redirect target. The loop
 * follows redirects itself because check_hop must see each target before a connection is made.
 */
#include "web2local/resources/curl_fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "web2local/resources/url_ref.hpp"

namespace tv::web2local {

namespace {

struct Sink {
    std::string body;
    std::size_t max = 0;
    bool too_large = false;
};

// libcurl ends the transfer when the returned count differs from the one offered; too_large then
// tells this stop from a network fault. With max 100 and 90 bytes held, a chunk of 10 is kept and
// one of 11 stops.
std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t len = size * n;
    if (sink->body.size() + len > sink->max) {
        sink->too_large = true;
        return 0;  // stops the transfer
    }
    sink->body.append(data, len);
    return len;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

FetchResponse failure(FetchResponse::Failure kind, std::string why) {
    FetchResponse r;
    r.failure = kind;
    r.error = std::move(why);
    return r;
}

}  // namespace

FetchResponse curl_fetch(const FetchRequest& request, const CurlFetchOptions& options) {
    using F = FetchResponse::Failure;
    global_init();
    std::string url = request.url;
    for (int hop = 0; hop <= options.max_redirects; ++hop) {
        if (!is_http_url(url)) return failure(F::kRefused, "只下载 http/https 地址");
        HopCheck check;
        if (options.check_hop) check = options.check_hop(url);
        if (!check.refusal.empty()) return failure(F::kRefused, check.refusal);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            request.deadline - std::chrono::steady_clock::now());
        // Zero must not get past here, since libcurl reads a time-out of 0 as no limit.
        if (left.count() <= 0) return failure(F::kTimeout, "下载总时限已到");

        std::unique_ptr<CURL, CurlDeleter> c(curl_easy_init());
        if (!c) return failure(F::kNetwork, "无法创建 HTTP 会话");
        // libcurl does not copy these lists, so their owners must live until the transfer has
        // ended.
        std::unique_ptr<curl_slist, ListDeleter> headers(
            curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));
        std::unique_ptr<curl_slist, ListDeleter> pins(
            check.pin.empty() ? nullptr : curl_slist_append(nullptr, check.pin.c_str()));
        Sink sink;
        sink.max = request.max_bytes;
        char error_buffer[CURL_ERROR_SIZE] = {0};
        CURL* h = c.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        if (pins) curl_easy_setopt(h, CURLOPT_RESOLVE, pins.get());
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        // Connecting may not outlast the deadline: with 30 s allowed but 12000 ms left, it gets
        // 12000 ms.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min<long long>(
                             options.connect_timeout.count() * 1000, left.count())));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        // Less than 1 byte a second for idle_timeout seconds ends the transfer with the time-out
        // code, so a stall is also reported as kTimeout.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options.idle_timeout.count()));
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
        CURLcode rc = curl_easy_perform(h);
        // Tested before the other codes, because a stop by on_write arrives as a write error and
        // would otherwise be reported as kNetwork.
        if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
            return failure(F::kTooLarge,
                           "超过单个文件上限 " + std::to_string(request.max_bytes >> 20) + " MB");
        if (rc == CURLE_OPERATION_TIMEDOUT) return failure(F::kTimeout, "超时");
        if (rc != CURLE_OK)
            return failure(F::kNetwork, error_buffer[0] ? error_buffer : curl_easy_strerror(rc));

        FetchResponse r;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
        char* type = nullptr;
        curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
        if (type) r.content_type = type;
        char* next = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
        // The target belongs to the handle, which is freed at the end of this turn, so it is
        // copied into url first. A 3xx without a target is returned as an ordinary response, as is
        // a 404.
        if (r.status >= 300 && r.status < 400 && next) {
            url = next;
            continue;
        }
        r.final_url = url;
        r.body = std::move(sink.body);
        return r;
    }
    return failure(F::kNetwork, "重定向次数过多");
}

}  // namespace tv::web2local
