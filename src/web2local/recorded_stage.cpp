// What the rendered page loaded: the render that records it when the plain fetch already
// gave the page, and the frame documents of the page's own site, copied and localized like
// the page (a frame inside a frame as well).
#include "common/text.hpp"
#include "web2local/page_decoding.hpp"
#include "web2local/resources/recorded_placement.hpp"
#include "web2local/web_page_processor.hpp"

namespace tv::web2local {

namespace {

constexpr int kFrameDepth = 2;

// "../" for each folder of a path below the copy's root, then "data/".
std::string data_prefix_for(const std::string& relative) {
    std::string prefix;
    for (char c : relative)
        if (c == '/') prefix += "../";
    return prefix + "data/";
}

}  // namespace

void WebPageProcessor::_record_loads(const std::string& url) {
    if (!context_.headless) return;
    log("  [抓取] 用浏览器打开页面，记录它运行时加载的资源...");
    const RecordLimits limits{context_.resource_limits.max_resources,
                              context_.resource_limits.max_file_bytes,
                              context_.resource_limits.max_total_bytes};
    HeadlessResult r = context_.headless->fetch(url, &limits);
    if (!r.error.empty()) {
        log("  [警告] 浏览器没能打开页面，只复制页面里直接写明的资源: " + r.error);
        return;
    }
    for (const auto& message : r.refused)
        log("  [抓取] ⚠️ 页面请求的地址被拒绝: " + message);
    if (r.loads) {
        loads_ = std::move(r.loads);
        log("  [抓取] 浏览器记录到页面加载的 " + std::to_string(loads_->all().size()) + " 个资源");
    }
}

void WebPageProcessor::_copy_frames() {
    if (!loads_) return;
    ResourceSession& session = resource_stages->session();
    for (const RecordedLoad& load : loads_->all()) {
        if (!load.document || load.depth < 1 || load.depth > kFrameDepth ||
            load.body_file.empty() || session.known(load.url))
            continue;
        // Only frames of the page's own site below its folder: their src names them relative
        // to the page, so the copy at the same path is found without rewriting the page.
        const std::string rel = path_below_page(load.url, original_url);
        if (rel.empty()) continue;
        auto body = loads_->body(load);
        if (!body) continue;
        std::string frame = decode_page(*body, load.content_type).text;
        check_size(frame.size(), "框架页面");
        resource_stages->localize_frame(frame, load.url, data_prefix_for(rel));
        std::string error;
        if (!session.output().write(rel, frame, &error)) {
            log("  [框架] ⚠️ 无法保存 " + rel + ": " + error);
            continue;
        }
        session.remember(load.url, rel);
        log("  [框架] ✓ " + rel + " (" + kb(text::length(frame)) + " KB)");
    }
}

}  // namespace tv::web2local
