/*
 * Fetches one address with libcurl and follows its redirects by hand, with a new curl handle per
 * hop. For each hop get() splits the address, lets the guard check the host, pins the checked
 * addresses and runs the transfer; a redirect starts the loop again with the new address. The
 * callbacks report through a HopState on the stack of get(), which turns a bare curl error into
 * the reason the caller sees. One deadline and one redirect count span the hops, while body and
 * state start empty at each.
 */
#include "web2local/fetcher.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <memory>

#include "common/text.hpp"

namespace tv::web2local {
namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// curl does not copy the header list it is given, so the holder must live until curl_easy_perform
// has returned. The appended text itself is copied.
struct SlistHolder {
    curl_slist* list = nullptr;
    ~SlistHolder() { curl_slist_free_all(list); }
    void add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
};

struct Hop {
    std::string scheme;
    std::string host;  // as in the URL (IPv6 in brackets)
    long port = 0;
};

std::optional<Hop> parse_hop(const std::string& url) {
    CurlPtr<CURLU> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    Hop hop;
    char* part = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return std::nullopt;
    hop.scheme = text::lower_ascii(part);
    curl_free(part);
    if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return std::nullopt;
    hop.host = part;
    curl_free(part);
    // CURLU_DEFAULT_PORT fills in the scheme's port when the address names none, 443 for https, so
    // the pin in get() has a port to name.
    if (curl_url_get(u.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return std::nullopt;
    hop.port = std::stol(part);
    curl_free(part);
    return hop;
}

// What the callbacks of one hop see.
struct HopState {
    const AddressGuard* guard = nullptr;
    std::string host;
    std::string refused;  // the refused address, when the socket callback said no
    std::string* body = nullptr;
    std::size_t max_bytes = 0;
    bool too_large = false;
};

// curl calls this when it is about to connect to an address, after lookup and pinning.
// CURL_SOCKET_BAD makes that connection fail, and refused tells get() why; the "?" keeps it
// non-empty when the address cannot be read.
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* st = static_cast<HopState*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    auto a = NetAddress::from_sockaddr(&address->addr, address->addrlen);
    if (!a || !st->guard->permits(st->host, *a)) {
        st->refused = a ? a->text() : "?";
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Returning less than len makes curl abort the transfer, and too_large tells that abort from a
// network failure. Decoded bytes are counted: with a limit of 100 and 90 held, a chunk of 10 fits
// and one of 11 is dropped whole.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* st = static_cast<HopState*>(user);
    const std::size_t len = size * n;
    if (st->body->size() + len > st->max_bytes) {
        st->too_large = true;
        return 0;
    }
    st->body->append(data, len);
    return len;
}

std::string size_text(std::size_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MB";
}

}  // namespace

std::vector<std::string> browser_headers() {
    return {
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
        "Gecko) Chrome/120.0.0.0 Safari/537.36",
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
        "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8",
    };
}

FetchResult Fetcher::get(const FetchRequest& request) const {
    FetchResult out;
    std::string url = request.url;
    const auto deadline = std::chrono::steady_clock::now() + request.total_timeout;
    for (int hop_no = 0;; ++hop_no) {
        // With max_redirects 30, hops 0 to 30 are fetched, which is 31 requests; hop 31 fails
        // here.
        if (hop_no > request.max_redirects) {
            out.error = "重定向次数过多 (超过 " + std::to_string(request.max_redirects) + " 次)";
            return out;
        }
        auto hop = parse_hop(url);
        if (!hop) {
            out.error = "无效的网址: " + url;
            return out;
        }
        if (hop->scheme != "http" && hop->scheme != "https") {
            out.error = "不支持的协议: " + hop->scheme;
            return out;
        }
        const HostCheck check = guard_.check_host(hop->host);
        if (!check.ok) {
            // The guard's wording decides: a message that begins with 拒绝 marks a refusal, another
            // failure of the check sets just the error. Rewording that message would change the
            // flag.
            out.refused = check.message.starts_with("拒绝");
            out.error = check.message;
            return out;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // 0 must not reach CURLOPT_TIMEOUT_MS, where it means no time limit. The cast cuts
        // fractions, so 0.4 ms left counts as 0.
        if (left.count() <= 0) {
            out.error = "请求超时";
            return out;
        }

        CurlPtr<CURL> curl(curl_easy_init());
        if (!curl) {
            out.error = "无法创建 HTTP 会话";
            return out;
        }
        CURL* c = curl.get();
        out.body.clear();
        HopState st;
        st.guard = &guard_;
        st.host = hop->host;
        st.body = &out.body;
        st.max_bytes = request.max_bytes;

        SlistHolder headers;
        for (const auto& h : request.headers) headers.add(h);
        // The connection uses exactly the addresses that were checked.
        SlistHolder resolve;
        // The entry has the form host:443:first,[second], with IPv6 addresses in brackets. A host
        // that is itself an address needs no lookup and so no pin.
        if (!NetAddress::parse(hop->host)) {
            std::string entry = hop->host + ":" + std::to_string(hop->port) + ":";
            for (std::size_t i = 0; i < check.addresses.size(); ++i) {
                const NetAddress& a = check.addresses[i];
                if (i) entry += ",";
                entry += a.family() == AF_INET6 ? "[" + a.text() + "]" : a.text();
            }
            resolve.add(entry);
        }

        char errbuf[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
        if (resolve.list) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.list);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT,
                         static_cast<long>(request.connect_timeout.count()));
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.idle_timeout.count()));
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        // Stops a body whose declared length is over the limit; on_body catches a missing length
        // and data that grows when decoded.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &st);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

        const CURLcode rc = curl_easy_perform(c);
        // Tested before rc, which would just say that connecting failed. One refused address fails
        // the hop even if curl reached another one.
        if (!st.refused.empty()) {
            out.refused = true;
            out.error = "拒绝访问内网地址: " + hop->host + " (" + st.refused + ")";
            return out;
        }
        if (st.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
            out.too_large = true;
            out.error = "内容超过大小上限 (" + size_text(request.max_bytes) + ")";
            return out;
        }
        if (rc != CURLE_OK) {
            out.error = *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
            return out;
        }
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
            location && *location) {
            // CURLINFO_REDIRECT_URL is already absolute, with a relative Location resolved. The
            // text belongs to the curl handle, so it is copied before continue destroys the
            // handle.
            url = location;
            continue;
        }
        char* ctype = nullptr;
        curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ctype);
        // A 404 or a redirect without a Location lands here too, so the caller has to look at
        // status.
        out.ok = true;
        out.status = status;
        out.final_url = url;
        out.content_type = ctype ? ctype : "";
        return out;
    }
}

}  // namespace tv::web2local
