// The copy is opened in the headless browser with the network cut off: everything it asks
// for is answered from the teacher's folder or refused. Only an empty list of problems lets
// the report say the copy works offline; otherwise the teacher is told what will not show.
#include "common/fs.hpp"
#include "web2local/resources/url_ref.hpp"
#include "web2local/web_page_processor.hpp"

namespace tv::web2local {

namespace {

std::string reason_of(const OfflineProblem& p) {
    switch (p.kind) {
        case OfflineProblem::Kind::kOutside:
            return "外部地址，断网时无法访问";
        case OfflineProblem::Kind::kMissing:
            return p.detail.empty() ? "副本中没有这个文件" : "副本中没有这个文件，" + p.detail;
        case OfflineProblem::Kind::kFailed:
            return p.detail.empty() ? "加载失败" : "加载失败: " + p.detail;
        case OfflineProblem::Kind::kScriptError:
            return "页面脚本出错: " + p.detail;
    }
    return "";
}

// What the teacher reads: the address (or the path in the teacher's folder), and why.
std::string problem_line(const OfflineProblem& p) {
    if (p.address.empty()) return reason_of(p);
    return p.address + " (" + reason_of(p) + ")";
}

}  // namespace

std::string WebPageProcessor::missing_origin(const std::string& path) const {
    // A file missing below the copy's folder was, online, beside the page.
    const std::string folder = fs::to_utf8(output_dir.lexically_relative(write_limit)) + "/";
    if (!path.starts_with(folder) || original_url.empty()) return "";
    return resolve_reference(original_url, path.substr(folder.size()));
}

void WebPageProcessor::_check_copy() {
    const std::string teacher = fs::to_utf8(write_limit.filename());
    const stdfs::path rel = output_dir.lexically_relative(write_limit);
    std::string page;
    for (const auto& part : rel) page += fs::to_utf8(part) + "/";
    page += "index.html";
    if (!context_.headless) {
        check_.error = "未配置浏览器";
    } else {
        log("  [检查] 在浏览器中断网打开副本，检查能否完整显示...");
        check_ = context_.headless->check_copy({write_limit, "/我的课件/" + teacher + "/", page});
        for (auto& p : check_.problems)
            if (p.kind == OfflineProblem::Kind::kMissing)
                if (std::string was = missing_origin(p.address); !was.empty())
                    p.detail = "原地址 " + was;
    }
    if (check_.ran && check_.problems.empty()) {
        log("  [报告] ✓ 页面不再引用外部资源，断网也能使用");
        return;
    }
    if (check_.ran) {
        log("  [报告] ⚠️ 断网时以下内容无法显示:");
        for (const auto& p : check_.problems) log("    - " + problem_line(p));
        return;
    }
    log("  [报告] ⚠️ 未能在浏览器中检查副本 (" + check_.error +
        ")，无法确认断网时能否完整使用");
    if (!static_outside_.empty()) {
        log("  [报告] ⚠️ 断网时以下内容无法显示:");
        for (const auto& url : static_outside_) log("    - " + url + " (外部地址，断网时无法访问)");
    }
}

Json WebPageProcessor::offline_json() const {
    Json problems = Json::array();
    if (check_.ran) {
        for (const auto& p : check_.problems)
            problems.push_back({{"address", p.address}, {"reason", reason_of(p)}});
    } else {
        for (const auto& url : static_outside_)
            problems.push_back({{"address", url}, {"reason", "外部地址，断网时无法访问"}});
    }
    Json j = Json::object();
    j["checked"] = check_.ran;
    j["ready"] = check_.ran && check_.problems.empty();
    j["problems"] = problems;
    if (!check_.ran) j["note"] = "未能在浏览器中检查副本: " + check_.error;
    return j;
}

}  // namespace tv::web2local
