/*
 * Posts one request body to the gateway over HTTPS and reports either an HTTP answer or two texts
 * on why none came. Each post builds its own libcurl easy handle, so concurrent calls share only
 * the Share object, whose callbacks lock the pooled connections, TLS sessions and DNS entries.
 * Setup failures aren't thrown from the constructor: they leave the share handle null, and each
 * later post reports them.
 */
#include "accounts/sms_http.hpp"

#include <curl/curl.h>

#include <mutex>

namespace tv::accounts {
namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// libcurl calls this for each piece of the body, with user being the string set as
// CURLOPT_WRITEDATA. Returning less than it was offered makes libcurl abort the transfer, so an
// oversized body ends in post as a failure, with the default text of plain_reason.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<std::string*>(user);
    // A gateway answer is a small JSON object; a runaway body is cut off.
    constexpr std::size_t kMaxAnswer = 1 << 20;
    const size_t n = size * count;
    // The limit is 1048576 bytes in total, not per piece: with 1048000 already held, a piece of
    // 576 still fits and one of 577 aborts.
    if (out->size() + n > kMaxAnswer) return 0;
    out->append(data, n);
    return n;
}

// What the user is told; the library's own words (English, with host names) go to the log.
std::string plain_reason(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            return "短信网关响应超时";
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "短信网关地址（SMS_API_URL）格式不正确";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return "无法连接短信网关";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            return "短信网关的安全证书无法验证";
        default:
            return "与短信网关通信失败";
    }
}

// Runs libcurl's process-wide setup once, however many SmsHttp objects are made. The result is
// kept, so a failed setup isn't tried again and later callers get the same error.
CURLcode global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

}  // namespace

struct SmsHttp::Share {
    CURLSH* handle = nullptr;
    // One lock per kind of data the share object hands out.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    // The access kind is ignored, so readers exclude each other too. A plain mutex is enough,
    // because libcurl pairs each lock with an unlock for the same kind of data.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }

    Share() {
        if (global_init() != CURLE_OK) return;
        handle = curl_share_init();
        if (!handle) return;
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        // libcurl keeps this raw pointer for the callbacks, so a Share must stay at one address.
        // That's why it can't be copied and SmsHttp holds it through a unique_ptr.
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~Share() {
        // The cleanup may still call the lock callbacks. It runs in the destructor body, before
        // the locks member is destroyed.
        if (handle) curl_share_cleanup(handle);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
};

SmsHttp::SmsHttp() : share_(std::make_unique<Share>()) {}
// Defined here and not in the header, because unique_ptr needs the complete Share type to delete
// it.
SmsHttp::~SmsHttp() = default;

SmsPostResult SmsHttp::post(const std::string& url, const std::string& body,
                            std::chrono::milliseconds timeout, const SmsTlsOptions& tls) {
    SmsPostResult result;
    if (!share_->handle) {
        result.error = result.reason = "无法初始化 HTTP 客户端";
        return result;
    }
    EasyHandle curl(curl_easy_init());
    if (!curl) {
        result.error = result.reason = "无法初始化 HTTP 客户端";
        return result;
    }
    HeaderList headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    // Appending to an existing list returns the same head, so headers stays the owner and the
    // result is only tested for null. The empty Expect header stops libcurl from asking for a
    // 100-continue before it sends a larger body.
    if (!headers || !curl_slist_append(headers.get(), "Expect:")) {
        result.error = result.reason = "无法构造请求头";
        return result;
    }
    CURL* c = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_SHARE, share_->handle);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!tls.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, tls.ca_file.c_str());
    std::string ciphers;
    if (!tls.security_level.empty()) {
        // A level of 1 gives the OpenSSL cipher string DEFAULT@SECLEVEL=1. The setting is placed
        // in it unchecked, so a value OpenSSL can't parse makes the transfer fail.
        ciphers = "DEFAULT@SECLEVEL=" + tls.security_level;
        curl_easy_setopt(c, CURLOPT_SSL_CIPHER_LIST, ciphers.c_str());
    }
    // Keeps libcurl from using signals for its timeouts, which would disturb the other threads of
    // the process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl doesn't copy the body: it must stay alive and unchanged until curl_easy_perform
    // returns, which the caller's reference ensures.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Covers the whole transfer, connecting included. To libcurl 0 means no limit.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // libcurl doesn't fill the buffer for every error, so the general text for the code steps
        // in when it's empty. A transfer that broke off midway may also leave part of an answer in
        // result.body.
        result.error = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
        result.reason = plain_reason(rc);
        return result;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    // An HTTP error such as 500 also lands here with ok true, so callers must look at status as
    // well.
    result.ok = true;
    return result;
}

}  // namespace tv::accounts
