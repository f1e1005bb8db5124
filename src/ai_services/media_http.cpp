/*
 * Talks to media providers through AiSession and stores a generated result on disk. call_provider
 * gathers one answer in memory and parses it, first_data_url picks the result address out of such
 * JSON, and download_result streams that address into a temporary file beside the destination. The
 * session hands the body over piece by piece to a callback, whose false return stops the transfer.
 * Failures come back in the returned structs, so callers look at their flags and texts.
 */
#include "ai_services/media_http.hpp"

#include "common/text.hpp"
#include "workspace/temp_file.hpp"

namespace tv::ai_services {

bool is_web_address(std::string_view url) {
    const std::string lower = text::lower_ascii(std::string(text::left(url, 8)));
    std::size_t rest = 0;
    if (lower.starts_with("http://"))
        rest = 7;
    else if (lower.starts_with("https://"))
        rest = 8;
    else
        return false;
    return url.size() > rest && url[rest] != '/' && url[rest] != '?' && url[rest] != '#';
}

std::string origin_of(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    return std::string(url.substr(0, end));
}

ProviderAnswer call_provider(AiSession& session, const std::string& url, const std::string& key,
                             const std::string* post_body, const HttpTimeouts& timeouts,
                             const std::vector<std::string>& extra_headers) {
    ProviderAnswer a;
    const auto collect = [&a](const ResponseHead&, std::string_view piece) {
        a.body.append(piece);
        return true;
    };
    a.transfer = post_body
                     ? session.post_json(url, key, *post_body, timeouts, collect, extra_headers)
                     : session.get(url, std::string_view(key), timeouts, collect);
    if (a.transfer.ok && a.transfer.head.status == 200) {
        // With exceptions off, a body that does not parse gives a discarded value; it becomes null
        // so that callers have one case to test.
        a.json = Json::parse(a.body, nullptr, false);
        if (a.json.is_discarded()) a.json = nullptr;
    }
    return a;
}

Downloaded download_result(const std::string& url, const std::filesystem::path& dest,
                           std::chrono::seconds timeout, std::uint64_t max_bytes) {
    Downloaded d;
    if (!is_web_address(url)) {
        d.error = "结果地址不是 http/https 地址";
        return d;
    }
    auto session = create_ai_analyzer();
    if (!session) {
        d.error = "无法创建 HTTP 会话";
        return d;
    }
    // The temporary file lies in dest's own folder, so giving it the final name does not cross
    // file systems.
    workspace::TempFile tmp(dest.parent_path());
    if (!tmp.ok()) {
        d.error = "无法创建临时文件: " + tmp.error();
        return d;
    }
    bool write_failed = false;
    HttpTimeouts limits;
    limits.connect = timeout;
    limits.idle = timeout;
    limits.total = timeout;
    limits.max_bytes = max_bytes;
    const TransferResult t = session->get(url, std::nullopt, limits,
                                          [&](const ResponseHead& head, std::string_view piece) {
                                              if (head.status != 200)
                                                  return false;  // an error page is not the result
                                              if (!tmp.write(piece)) {
                                                  write_failed = true;
                                                  return false;
                                              }
                                              d.bytes += piece.size();
                                              return true;
                                          });
    d.status = t.head.status;
    // Asked first, because here the callback itself stopped the transfer and the reason is known
    // to tmp, not to t.
    if (write_failed) {
        d.error = "写入文件失败: " + tmp.error();
        return d;
    }
    // A status other than 200 is reported through status alone: a 404 leaves ok false, status 404
    // and error empty. A transfer that broke for another reason goes on to the next test and
    // reports t.error.
    if (d.status != 200 && (t.ok || t.stopped)) return d;
    if (!t.ok) {
        d.error = t.error;
        return d;
    }
    if (!tmp.replace(dest)) {
        d.error = "写入文件失败: " + tmp.error();
        return d;
    }
    d.ok = true;
    return d;
}

std::optional<std::string> first_data_url(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_array() || data->empty()) return std::nullopt;
    const Json& first = (*data)[0];
    if (!first.is_object()) return std::nullopt;
    const auto url = first.find("url");
    if (url == first.end() || !url->is_string() || url->get_ref<const std::string&>().empty())
        return std::nullopt;
    return url->get<std::string>();
}

}  // namespace tv::ai_services
