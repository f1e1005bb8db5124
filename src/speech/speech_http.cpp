/*
 * Sends one POST over libcurl and gathers the answer in memory, up to the request's size limit.
 * http_post sets up a fresh handle for each call, and on_write appends every arriving piece to the
 * answer's body through a Sink. The outcome has two levels: ok is false with an error when the
 * exchange broke off, and true with whatever status the server gave, which the caller must still
 * judge. refusal_text words an unwanted status for a reader.
 */
#include "speech/speech_http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "common/text.hpp"

namespace tv::speech {
namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// A header list that frees itself.
struct HeaderList {
    curl_slist* list = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        // On failure curl_slist_append returns null and leaves the old list as it was, so list
        // keeps its value and the destructor still frees it.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

struct Sink {
    std::string* body;
    std::size_t limit;
    bool too_large = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Returning 0 makes libcurl stop the transfer with a write error; too_large lets http_post
    // tell this from other failures. A body of exactly limit bytes still passes.
    if (sink->body->size() + n > sink->limit) {
        sink->too_large = true;
        return 0;
    }
    sink->body->append(data, n);
    return n;
}

}  // namespace

HttpAnswer http_post(const HttpPost& request) {
    HttpAnswer answer;
    static std::once_flag global_init;
    // The first call does the global setup, and callers arriving meanwhile wait until it is done.
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        answer.error = "无法初始化 HTTP 客户端";
        return answer;
    }
    HeaderList headers;
    for (const auto& line : request.headers) {
        if (!headers.add(line)) {
            answer.error = "无法构造请求头";
            return answer;
        }
    }
    CURL* c = easy.get();
    Sink sink{&answer.body, request.max_answer_bytes};
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps only this pointer, so request.body must stay unchanged until curl_easy_perform
    // returns. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
    // A 30-second timeout leaves 10 seconds for connecting, a 5-second one leaves 5.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(std::min<long long>(10, request.timeout.count())));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode rc = curl_easy_perform(c);
    // body may hold part of an answer here; ok stays false, so callers must not use it.
    if (rc != CURLE_OK) {
        if (sink.too_large)
            answer.error = "语音服务的回答过大";
        else if (rc == CURLE_OPERATION_TIMEDOUT)
            answer.error = "连接语音服务超时";
        else
            answer.error = std::string("无法连接语音服务: ") +
                           (error_buffer[0] ? error_buffer : curl_easy_strerror(rc));
        return answer;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    // The string belongs to the handle and is null without a Content-Type header, hence the test
    // and the copy.
    char* type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        answer.content_type = type;
    answer.ok = true;
    return answer;
}

std::string refusal_text(const HttpAnswer& answer) {
    std::string out = "语音服务返回 HTTP " + std::to_string(answer.status);
    const bool textual = answer.content_type.find("json") != std::string::npos ||
                         answer.content_type.starts_with("text/");
    if (textual && !answer.body.empty() && text::is_valid_utf8(answer.body)) {
        std::string start = text::trim(text::left(answer.body, 200));
        if (!start.empty()) out += ": " + start;
    }
    return out;
}

}  // namespace tv::speech
