/*
 * Ranks HTML against JSON from the Accept header and, when HTML wins, rewrites an error answer as
 * a small page. The title and advice are picked from the status, and the status itself stays as it
 * was. use_html_error_page() runs its cheap checks on the answer and path first and parses Accept
 * only for answers it may change. Nothing is kept between calls.
 */
#include "http/error_page.hpp"

#include <string>

#include "common/markup_escape.hpp"
#include "common/text.hpp"
#include "http/app.hpp"

namespace tv::http {
namespace {

// The q value the header gives `type` (exactly, by "major/*" or "*/*"), -1 when none does.
double quality_of(std::string_view accept, std::string_view type) {
    const std::string major = std::string(type.substr(0, type.find('/'))) + "/*";
    double best = -1;
    int best_rank = -1;  // the most specific range decides
    for (const auto& item : text::split(accept, ',')) {
        const auto parts = text::split(item, ';');
        if (parts.empty()) continue;
        const std::string range = text::lower(text::trim(parts[0]));
        int rank = -1;
        if (range == type)
            rank = 2;
        else if (range == major)
            rank = 1;
        else if (range == "*/*")
            rank = 0;
        if (rank < best_rank || rank < 0) continue;
        double q = 1;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const std::string p = text::trim(parts[i]);
            if (p.starts_with("q=")) {
                try {
                    q = std::stod(p.substr(2));
                } catch (...) {
                    // A weight that is no number counts as 0, so the type is treated as refused
                    // rather than as fully wanted.
                    q = 0;
                }
            }
        }
        best = q;
        best_rank = rank;
    }
    return best;
}

std::string_view title_for(int status) {
    switch (status) {
        case 400:
            return "请求有误";
        case 401:
            return "需要登录";
        case 403:
            return "不能打开这个文件";
        case 404:
            return "找不到这个页面";
        case 405:
            return "不能这样打开这个地址";
        case 413:
            return "文件太大";
        default:
            return status >= 500 ? "服务器出错了" : "无法打开这个页面";
    }
}

// Only 403 and 404 have advice of their own; other statuses share one text for 5xx and one for the
// rest.
std::string_view advice_for(int status) {
    switch (status) {
        case 403:
            return "这个文件不对学生开放。请检查地址，或请老师换一个文件。";
        case 404:
            return "地址可能输错了，或者页面已被移动或删除。请检查地址，或请老师重新发送链接。";
        default:
            return status >= 500 ? "请稍后再试；如果一直这样，请告诉老师。" : "请检查地址后再试。";
    }
}

}  // namespace

bool prefers_html(std::string_view accept) {
    const double html = quality_of(accept, "text/html");
    // Covers both "no range matches" (-1) and an explicit refusal (q=0).
    if (html <= 0) return false;
    // Only an explicit text/html counts: "*/*" alone is what scripts send.
    if (text::lower(accept).find("text/html") == std::string::npos) return false;
    return html >= quality_of(accept, "application/json");
}

void use_html_error_page(const Request& req, Response& resp) {
    if (resp.status < 400 || resp.file || is_api_path(req.path)) return;
    if (!prefers_html(req.headers.get_or("Accept"))) return;
    const std::string title = std::string(title_for(resp.status));
    // The path comes from the request, so it must be escaped before it enters the markup; the
    // title and advice are fixed texts and go in as they are.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>" +
        title +
        "</title><style>"
        "body{font-family:system-ui,\"PingFang SC\",\"Microsoft YaHei\",sans-serif;margin:0;"
        "background:#f6f7f9;color:#1f2933}main{max-width:32rem;margin:12vh auto;padding:2rem;"
        "background:#fff;border-radius:12px;box-shadow:0 1px 4px rgba(0,0,0,.08)}"
        "h1{font-size:1.4rem;margin:0 0 .75rem}p{line-height:1.6}.code{color:#52606d;"
        "font-size:.9rem}a{color:#1d4ed8}</style></head><body><main>"
        "<h1>" +
        title + "</h1><p>" + std::string(advice_for(resp.status)) +
        "</p>"
        "<p class=\"code\">错误代码 " +
        std::to_string(resp.status) + " · 地址 " + markup::escape_attribute(req.path) +
        "</p>"
        "<p><a href=\"javascript:history.back()\">返回上一页</a> · <a href=\"/\">回到首页</a></p>"
        "</main></body></html>\n";
    resp.body = std::move(page);
    // set() replaces the type of the old body; without it the browser would be told the page is
    // still JSON or plain text.
    resp.headers.set("Content-Type", "text/html; charset=utf-8");
}

}  // namespace tv::http
