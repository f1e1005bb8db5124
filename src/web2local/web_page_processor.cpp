/*
 * Runs one page conversion from fetch to written copy. The fetch tries a plain request and a
 * headless browser, in an order the options set, and leaves the page in html and its final address
 * in original_url. The later stages rewrite html in place, one after another, and put their files
 * in a work folder beside the output folder. Their order matters, because each works on the text
 * the one before left. A failure is thrown out of run(), and the destructor then removes the work
 * folder.
 */
#include "web2local/web_page_processor.hpp"

#include <ctime>
#include <stdexcept>

#include "common/crypto.hpp"
#include "common/fs.hpp"
#include "common/html_dom.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "web2local/page_decoding.hpp"
#include "web2local/resources/fetch_port.hpp"
#include "web2local/resources/recorded_loads.hpp"

namespace tv::web2local {
namespace {

const std::string kRule(55, '=');

std::string local_now() {
    const std::time_t t = std::time(nullptr);
    // localtime_r fills this local struct, while localtime would share one static buffer between
    // conversions running on different threads.
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string size_limit_text(std::size_t bytes) {
    // Integer division drops the remainder, so 20971520 bytes reads "20 MB" and a cap of one and a
    // half megabytes would read "1 MB".
    return std::to_string(bytes / (1024 * 1024)) + " MB";
}

std::string random_hex() {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Six random bytes become twelve hex digits, high half first: 0xA7 gives "a7".
    for (unsigned char c : crypto::random_bytes(6)) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace

WebPageProcessor::WebPageProcessor(std::string input_path_in, stdfs::path output_dir_in,
                                   stdfs::path write_limit_in, ConvertOptions options_in,
                                   ConvertContext context, ConversionLog& log)
    : input_path(std::move(input_path_in)),
      output_dir(std::move(output_dir_in)),
      write_limit(std::move(write_limit_in)),
      options(options_in),
      context_(std::move(context)),
      log_(log) {}

// Cleans up after a run that threw midway. The error_code overload is used because an exception
// leaving a destructor would end the program.
WebPageProcessor::~WebPageProcessor() {
    if (!work_dir_.empty()) {
        std::error_code ec;
        stdfs::remove_all(work_dir_, ec);
    }
}

void WebPageProcessor::check_size(std::size_t length, const char* what) const {
    // A length equal to the cap still passes.
    if (length > context_.max_bytes)
        throw std::runtime_error(std::string(what) + "超过大小上限 (" +
                                 size_limit_text(context_.max_bytes) + ")");
}

void WebPageProcessor::make_work_dir() {
    // Beside the output folder, so relative paths that climb out of it land where they
    // would land from the output folder, and the final moves stay on one file system.
    const stdfs::path parent = output_dir.parent_path();
    stdfs::create_directories(parent);
    for (int attempt = 0; attempt < 10; ++attempt) {
        stdfs::path candidate = parent / (".web2local_" + random_hex());
        // create_directory returns false when the name is already taken, which leads to another
        // random name; other errors, such as missing permission, throw at once.
        if (stdfs::create_directory(candidate)) {
            work_dir_ = candidate;
            return;
        }
    }
    throw std::runtime_error("无法创建临时输出目录");
}

void WebPageProcessor::run() {
    log("\n" + kRule);
    log("  网页转换工具 — 转为本地运行");
    log(kRule);
    log("  输入: " + input_path);
    log("  输出: " + shown_output_dir());
    log("  时间: " + local_now());
    log(kRule + "\n");

    make_work_dir();
    html = fetch();
    // The fetch caps the downloaded bytes, but decoding can make the text longer than those bytes,
    // so the result is measured again.
    check_size(html.size(), "页面");
    stdfs::create_directories(work_dir_ / data_dir);
    extract_iframe();

    // Downloads take what the rendered page loaded before asking the network again.
    Fetch download = guarded_fetch(*context_.fetcher);
    // loads_ stays null unless a browser render recorded something, and then the guarded network
    // fetch is used alone.
    if (loads_) download = recorded_first(loads_, std::move(download));
    // Made only after the fetch, because redirects may have changed original_url, the page address
    // the stages are given.
    resource_stages.emplace(original_url, work_dir_, std::move(download), context_.resource_limits,
                            [this](const std::string& line) { log(line); });

    if (options.download_external) {
        resource_stages->discover_dynamic(html);
        check_size(html.size(), "页面");
    }
    if (options.extract_inline) {
        _extract_css();
        _clean_css_content();
        resource_stages->localize_inline_css(css_blocks);
        _add_css_reference();
    }
    _replace_cdn();
    if (options.extract_inline) _extract_js();
    cleanup();
    if (options.extract_images) _extract_images();
    // The session learns the names of the extracted images before localize_external begins
    // downloading.
    for (const auto& [name, bytes] : resources) resource_stages->session().add_own_file(name);
    if (options.download_external) {
        resource_stages->localize_external(html);
        _copy_frames();
        if (loads_) resource_stages->place_recorded(*loads_, html);
        check_size(html.size(), "页面");
    }
    restore_own_tags();
    beautify_html();
    check_size(html.size(), "页面");
    // Taken from the text after its last rewrite, so the outside addresses match what is written.
    static_outside_ = resource_stages->finish(html).outside;
    write_output();
    _check_copy();
}

std::string WebPageProcessor::shown_output_dir() const {
    // With the limit /srv/t, an output folder /srv/t/a/b is shown as "a/b". /srv/u/c would give
    // "../u/c", so only "c" is shown and the server's folder layout stays out of the log.
    const stdfs::path rel = output_dir.lexically_relative(write_limit);
    return rel.empty() || rel.native().starts_with("..") ? fs::to_utf8(output_dir.filename())
                                                         : fs::to_utf8(rel);
}

std::string WebPageProcessor::fetch() {
    return _fetch_url(input_path);
}

// Tries the plain request first unless force_pw is set, in which case the browser goes first. In
// both orders a page the plain request saved is the last resort, and a plain request refused by
// the guard ends the attempt with an error.
std::string WebPageProcessor::_fetch_url(const std::string& url) {
    original_url = url;
    auto plain_fallback = [&](const std::string& why) -> std::string {
        // The browser failing is no reason to lose a page the plain request got.
        if (plain_page_.empty())
            throw std::runtime_error("无法抓取页面: " + url +
                                     (why.empty() ? "" : " (" + why + ")"));
        log("  [抓取] 浏览器渲染没有成功，改用普通请求得到的页面 (" +
            kb(text::length(plain_page_)) + " KB)");
        return plain_page_;
    };
    if (options.force_pw) {
        log("  [抓取] 已强制使用 Playwright 渲染");
        std::string content = _fetch_with_playwright(url);
        if (!content.empty()) return content;
        // The returned text is ignored because plain_page_ also keeps pages of 500 bytes or fewer,
        // which this call reports as empty.
        _fetch_with_requests(url);
        if (!plain_refusal_.empty())
            throw std::runtime_error("无法抓取页面: " + url + " (" + plain_refusal_ + ")");
        return plain_fallback(headless_error_);
    }
    std::string content = _fetch_with_requests(url);
    if (!plain_refusal_.empty())
        throw std::runtime_error("无法抓取页面: " + url + " (" + plain_refusal_ + ")");
    if (!content.empty() && _looks_like_real_page(content)) {
        log("  [抓取] 普通请求成功 (" + kb(text::length(content)) + " KB)");
        // The page came without a browser, so what it loads has to be recorded separately; the
        // Playwright path does this during its own render.
        if (options.download_external) _record_loads(url);
        return content;
    }
    // plain_page_ has to stay paired with the address it came from, since original_url later
    // becomes the base for the page's resources.
    const std::string plain_url = original_url;
    log("  [抓取] 页面可能需要 JS 渲染，尝试 Playwright...");
    content = _fetch_with_playwright(url);
    if (!content.empty()) {
        log("  [抓取] Playwright 成功 (" + kb(text::length(content)) + " KB)");
        return content;
    }
    original_url = plain_url;
    return plain_fallback(headless_error_);
}

std::string WebPageProcessor::_fetch_with_requests(const std::string& url) {
    FetchRequest request;
    request.url = url;
    request.headers = browser_headers();
    request.max_bytes = context_.max_bytes;
    const FetchResult r = context_.fetcher->get(request);
    if (!r.ok) {
        log("  [警告] 普通请求失败: " + r.error);
        if (r.refused) plain_refusal_ = r.error;
        // Thrown instead of returned as empty, because an empty result would send the caller on to
        // the browser with a page already known to be too large.
        if (r.too_large)
            throw std::runtime_error("页面超过大小上限 (" + size_limit_text(context_.max_bytes) +
                                     ")");
        return {};
    }
    // Error pages are dropped here, before original_url or plain_page_ is touched, so they can't
    // serve as the fallback.
    if (r.status != 200 || r.body.empty()) return {};
    if (!r.final_url.empty()) original_url = r.final_url;
    std::string text = decode_page(r.body, r.content_type).text;
    // This limit counts raw bytes, while _looks_like_real_page counts characters. A 600-byte body
    // holding 300 characters passes here but fails there, and the browser is tried.
    if (r.body.size() <= 500) {
        plain_page_ = std::move(text);  // too short to count as the page, unless all else fails
        return {};
    }
    plain_page_ = text;
    return text;
}

std::string WebPageProcessor::_fetch_with_playwright(const std::string& url) {
    if (!context_.headless) {
        headless_error_ = "未配置浏览器";
        log("  [警告] Playwright 抓取失败: " + headless_error_);
        return {};
    }
    // With downloads on, the render also records what the page loads.
    const RecordLimits limits{context_.resource_limits.max_resources,
                              context_.resource_limits.max_file_bytes,
                              context_.resource_limits.max_total_bytes};
    // A null limits pointer asks for a render without recording.
    HeadlessResult r = context_.headless->fetch(url, options.download_external ? &limits : nullptr);
    if (!r.error.empty()) {
        headless_error_ = r.error;
        log("  [警告] Playwright 抓取失败: " + r.error);
        return {};
    }
    for (const auto& message : r.refused)
        log("  [抓取] ⚠️ 页面请求的地址被拒绝: " + message);
    // Checked before original_url and loads_ are set, so a render that is rejected leaves both as
    // they were.
    if (text::length(r.html) <= 500) {
        headless_error_ = "浏览器得到的页面太短";
        return {};
    }
    if (!r.final_url.empty()) original_url = r.final_url;
    if (r.loads) {
        loads_ = std::move(r.loads);
        log("  [抓取] 浏览器记录到页面加载的 " + std::to_string(loads_->all().size()) + " 个资源");
    }
    // The move is written out because returning a member of a local object would otherwise copy
    // the whole page.
    return std::move(r.html);
}

bool WebPageProcessor::_looks_like_real_page(const std::string& content) {
    if (text::length(content) < 500) return false;
    const std::string lower = text::lower_ascii(content);
    // Either marker is enough, anywhere in the text; JSON or plain text of the same length has
    // neither and goes to the browser.
    return lower.find("<html") != std::string::npos || lower.find("<!doctype") != std::string::npos;
}

// Replaces html with the document inside the first iframe that has a double-quoted srcdoc, for
// pages that are only a shell around it. Each false return leaves html unchanged, and run() goes
// on with the outer page.
bool WebPageProcessor::extract_iframe() {
    static const Regex iframe(R"RE(<iframe[^>]*\s+srcdoc="([^"]*)"[^>]*>)RE",
                              Regex::kCaseless | Regex::kDotAll);
    auto m = iframe.search(html);
    if (!m) return false;
    // The HTML parser decodes the attribute's character references (named and numeric)
    // exactly as a browser does.
    const std::string tag = "<!DOCTYPE html><body>" + std::string(m->group(0));
    auto doc = html::Document::parse(tag);
    if (!doc) return false;
    auto frames = doc->elements_by_tag("iframe");
    if (frames.empty()) return false;
    auto value = frames.front().attr("srcdoc");
    if (!value) return false;
    const std::string inner(*value);
    const std::size_t chars = text::length(inner);
    // Small embedded frames, below 5000 decoded characters, are taken as part of the page and not
    // as its real content.
    if (chars < 5000) return false;
    const std::string lower = text::lower_ascii(inner);
    const std::string first200 = text::left(lower, 200);
    const std::string first500 = text::left(lower, 500);
    const bool looks_like_document = first200.find("<!doctype") != std::string::npos ||
                                     first200.find("<html") != std::string::npos ||
                                     first500.find("<meta") != std::string::npos;
    // The inner text needs a doctype or html tag within its first 200 characters, or a meta tag
    // within its first 500, and a style tag anywhere. A long fragment that starts with a div and
    // has no meta tag therefore stays in its frame.
    if (!looks_like_document || lower.find("<style") == std::string::npos) return false;
    html = inner;
    log("  [提取] iframe srcdoc 内容 (" + kb(chars) + " KB)");
    return true;
}

}  // namespace tv::web2local
