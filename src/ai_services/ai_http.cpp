/*
 * Sends HTTP requests to AI services through libcurl and streams the response body to a callback.
 * create_ai_analyzer makes a session around one curl handle; post_json and get put the header
 * lines together and both end in perform. That call sets up a Transfer, which on_write and
 * on_progress update while curl runs, and afterwards turns its flags and curl's code into a
 * TransferResult. The handle is reused from call to call, so a session must not be used by two
 * threads at once.
 */
#include "ai_services/ai_http.hpp"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "common/log.hpp"

namespace tv::ai_services {
namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// A header list that frees itself.
class HeaderList {
  public:
    HeaderList() = default;
    ~HeaderList() { curl_slist_free_all(list_); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    bool add(const std::string& line) {
        // On failure curl returns null and leaves the old list as it was, so list_ is overwritten
        // only after the check and the destructor can still free it.
        curl_slist* next = curl_slist_append(list_, line.c_str());
        if (!next) return false;
        list_ = next;
        return true;
    }
    curl_slist* get() const { return list_; }

  private:
    curl_slist* list_ = nullptr;
};

// State of one perform call, reached by both callbacks through their user pointer. The flags
// remember why a callback ended the transfer, since curl itself reports only a general abort or
// write error.
struct Transfer {
    CURL* curl = nullptr;
    const AiSession::OnBody* on_body = nullptr;
    std::chrono::seconds idle{0};
    ResponseHead head;
    bool head_read = false;
    bool stopped = false;
    bool too_large = false;
    bool idle_too_long = false;
    // 0 means no limit, whereas an idle of 0 would end the transfer at the first progress call
    // that sees no new bytes.
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    // When bytes last moved either way.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t last_up = 0;
    curl_off_t last_down = 0;
};

// Ends the transfer once no byte has moved for `idle`. The library's own low-speed check
// averages over several seconds, which would stretch a short limit a lot.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (down != t->last_down || up != t->last_up) {
        t->last_down = down;
        t->last_up = up;
        t->last_activity = now;
        return 0;
    }
    // The clock starts when the Transfer is created, so waiting for the connection or for the
    // first byte counts as idle time too. Returning non-zero makes curl abort.
    if (now - t->last_activity < t->idle) return 0;
    t->idle_too_long = true;
    return 1;
}

// curl takes a return value other than the number of bytes offered as an error and ends the
// transfer; both early exits use this, each after setting its own flag.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->head_read) {
        // Read before the first chunk is passed on, so on_body knows status and content type from
        // its first call.
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->head.status);
        char* type = nullptr;
        if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            t->head.content_type = type;
        t->head_read = true;
    }
    const size_t n = size * count;
    t->received += n;
    // The chunk that crosses the limit is dropped whole: with a limit of 1000 and 900 received, a
    // chunk of 200 is not delivered. Exactly 1000 bytes still pass.
    if (t->max_bytes && t->received > t->max_bytes) {
        t->too_large = true;
        return 0;
    }
    // The view points into curl's buffer and is valid only during this call; on_body must copy
    // what it wants to keep.
    if (!(*t->on_body)(t->head, std::string_view(data, n))) {
        t->stopped = true;
        return 0;
    }
    return n;
}

}  // namespace

struct AiSession::Impl {
    EasyHandle curl;
};

AiSession::AiSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl type.
AiSession::~AiSession() = default;

std::unique_ptr<AiSession> create_ai_analyzer() {
    static std::once_flag global_init;
    static CURLcode init_result = CURLE_OK;
    // The global set-up runs once per process, and its result is kept: if it failed, each later
    // call also returns null without a new try.
    std::call_once(global_init, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init_result != CURLE_OK) {
        log::line(std::string("[ERR] 创建AI分析器失败: ") + curl_easy_strerror(init_result));
        return nullptr;
    }
    EasyHandle curl(curl_easy_init());
    if (!curl) {
        log::line("[ERR] 创建AI分析器失败: 无法初始化 HTTP 客户端");
        return nullptr;
    }
    auto impl = std::make_unique<AiSession::Impl>();
    impl->curl = std::move(curl);
    return std::unique_ptr<AiSession>(new AiSession(std::move(impl)));
}

TransferResult AiSession::post_json(const std::string& url, std::string_view bearer_key,
                                    const std::string& body, const HttpTimeouts& timeouts,
                                    const OnBody& on_body,
                                    const std::vector<std::string>& extra_headers) {
    // No "Expect: 100-continue": large prompts would wait for a reply some servers never send.
    std::vector<std::string> headers = {"Authorization: Bearer " + std::string(bearer_key),
                                        "Content-Type: application/json", "Expect:"};
    headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
    // A non-null body pointer is what makes perform send a POST, so an empty body is still posted.
    return perform(url, headers, &body, timeouts, on_body);
}

TransferResult AiSession::get(const std::string& url, std::optional<std::string_view> bearer_key,
                              const HttpTimeouts& timeouts, const OnBody& on_body) {
    std::vector<std::string> headers;
    if (bearer_key) headers.push_back("Authorization: Bearer " + std::string(*bearer_key));
    return perform(url, headers, nullptr, timeouts, on_body);
}

TransferResult AiSession::perform(const std::string& url, const std::vector<std::string>& lines,
                                  const std::string* post_body, const HttpTimeouts& timeouts,
                                  const OnBody& on_body) {
    // The handle keeps its options between calls, so each one that depends on the request is set
    // again below.
    CURL* c = impl_->curl.get();
    TransferResult result;
    HeaderList headers;
    for (const auto& line : lines) {
        if (!headers.add(line)) {
            result.error = "无法构造请求头";
            return result;
        }
    }
    Transfer t;
    t.curl = c;
    t.on_body = &on_body;
    t.idle = timeouts.idle;
    t.max_bytes = timeouts.max_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Limits both the first address and redirects to HTTP and HTTPS; otherwise a redirect could
    // lead to another protocol curl supports.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // A redirect to another host never takes the Authorization line along.
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for its timeouts, which does not go well with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (post_body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // curl does not copy the body, so it has to stay alive until curl_easy_perform returns.
        // The explicit size lets it contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(post_body->size()));
    } else {
        // Needed even though GET is the default: an earlier post_json on this session would have
        // left the handle set to POST.
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
    // This acts on the length the server announces; the count in on_write covers responses that
    // announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(timeouts.max_bytes));
    // Without this curl never calls on_progress, and the idle limit would have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode rc = curl_easy_perform(c);
    // Headers and error buffer are locals of this function, so the handle must not keep pointers
    // to them after the return.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    // With an empty body, or a failure before any data, on_write has not read the head, so it is
    // read here. If no response came at all, the status is 0.
    if (!t.head_read) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.head.status);
        char* type = nullptr;
        if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            t.head.content_type = type;
    }
    result.head = t.head;
    if (rc == CURLE_OK) {
        // ok means the transfer completed, not that the server agreed: a 404 or 500 answer ends
        // here too, and the caller has to look at head.status.
        result.ok = true;
    } else if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        result.too_large = true;
        result.error = "内容超过 " + std::to_string(timeouts.max_bytes) + " 字节上限";
    } else if (t.stopped) {
        // The flags are tested before curl's own code, because an abort from a callback would
        // otherwise show up as a general curl error instead of its real cause.
        result.stopped = true;
        result.error = "已中止";
    } else if (t.idle_too_long) {
        result.error = "请求超时: " + std::to_string(timeouts.idle.count()) + " 秒内没有收到数据";
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        result.error = std::string("请求超时: ") + (error_buffer[0] ? error_buffer : "");
    } else {
        result.error = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    }
    return result;
}

}  // namespace tv::ai_services
