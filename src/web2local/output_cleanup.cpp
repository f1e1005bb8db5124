// The last text stages of a conversion: the style sheet link, the CDN substitution, the
// removal of tracking and analytics leftovers, and the completion of the document skeleton.
#include "common/regex.hpp"
#include "common/text.hpp"
#include "web2local/web_page_processor.hpp"

namespace tv::web2local {
namespace {

// Dot-all lets a lazy .*? run across line ends, so a script or style block spread over many lines
// is matched as a whole.
constexpr unsigned kCiDot = Regex::kCaseless | Regex::kDotAll;

// The needle must be given in lower case, because only the text searched is lowered. Callers use
// the offset on the original string, which relies on lowering to keep every byte in its place.
std::size_t ifind(const std::string& hay, std::string_view needle) {
    return text::lower_ascii(hay).find(needle);
}

// Tracking and analytics leftovers; every match is deleted. The last one (hidden audio
// start tags) is applied only when audio is not kept.
const char* const kCleanupPatterns[] = {
    R"RE(<(i|b|span)\s+[^>]*?(?:display:\s*none|visibility:\s*hidden|aria-hidden["\']?=\s*["\']?true["\']?)[^>]*>\s*</\1>\s*\n?)RE",
    R"RE(<div\s+[^>]*?position:\s*absolute[^>]*?left:\s*-?9999px[^>]*>.*?</div>\s*\n?)RE",
    R"RE(<template\s+id=["\']?metadata-[^>"\']+["\']?>\s*</template>\s*\n?)RE",
    R"RE(<template\s+id=["\']?metadata-[^>"\']+["\']?>.*?</template>\s*\n?)RE",
    R"RE(<template\s+id=["\']?analytics-[^>"\']+["\']?>.*?</template>\s*\n?)RE",
    R"RE(<template\s+id=["\']?tracking-[^>"\']+["\']?>.*?</template>\s*\n?)RE",
    R"RE(<template\s+id=["\']?telemetry-[^>"\']+["\']?>.*?</template>\s*\n?)RE",
    R"RE(<template\s+id=["\']?log-[^>"\']+["\']?>.*?</template>\s*\n?)RE",
    R"RE(<script\s+type=["\']?application/ld\+json["\']?>.*?</script>\s*\n?)RE",
    R"RE(<script\s+type=["\']?application/json["\']?[^>]*>.*?</script>\s*\n?)RE",
    R"RE(<script>\s*//\s*Feature flag:.*?</script>\s*\n?)RE",
    R"RE(<script>var\s+_bm_[^<]*?</script>\s*\n?)RE",
    R"RE(<script>/\*[^*]*?\*/var\s+_bm_[^<]*?</script>\s*\n?)RE",
    R"RE(<script>/\*.*?var\s+_bm_[^<]*?</script>\s*\n?)RE",
    R"RE(<script>\s*//\s*TODO:.*?</script>\s*\n?)RE",
    R"RE(<script>[^<]*_bm_[^<]*?var\s+_bm_[^<]*?</script>\s*\n?)RE",
    R"RE(<script>[^<]*var\s+_bm_[^<]*?</script>\s*\n?)RE",
    R"RE(<style\s+[^>]*?data-(?:module|build)="[^"]*"[^>]*>.*?</style>\s*\n?)RE",
    R"RE(<style>/\*[^*]*?chunk[^*]*?\*/.*?</style>\s*\n?)RE",
    R"RE(<style>@media[^}]*\{[^}]*?opacity\s*:\s*0[^}]*?\}\s*</style>\s*\n?)RE",
    R"RE(<style[^>]*?>\s*\._bm_[^}]*?(?:display:none|visibility:hidden)[^}]*?\}\s*</style>\s*\n?)RE",
    R"RE(<noscript>.*?</noscript>\s*\n?)RE",
    R"RE(<meta[^>]*?(?:deployment-id|build-id|analytics-config|cache-control|feature-flag)[^>]*>\s*\n?)RE",
    R"RE(<link\s+[^>]*?(?:dns-prefetch|preconnect)[^>]*>\s*\n?)RE",
    R"RE(<script\s+[^>]*?(?:\[unsafe-url-removed\]|unsafe-url-removed)[^>]*>\s*</script>\s*\n?)RE",
    R"RE(<(?:img|link|source)\s+[^>]*?\[unsafe-url-removed\][^>]*/?>\s*\n?)RE",
    R"RE(<!--(?!\s*(?:<!)?doctype|saved from url).*?-->\s*\n?)RE",
    R"RE(<audio[^>]*?class=["\']?(?:sf-hidden|hidden)["\']?[^>]*>\s*\s*\n?)RE",
};
// cleanup() recognizes the audio pattern by its index, kPatternCount - 1, so new patterns have to
// be added before it.
constexpr std::size_t kPatternCount = std::size(kCleanupPatterns);

// Compiled on the first call and kept for the life of the process. The order is that of the table,
// so index i means the same pattern in both.
const std::vector<Regex>& cleanup_regexes() {
    static const std::vector<Regex> compiled = [] {
        std::vector<Regex> out;
        for (const char* p : kCleanupPatterns) out.emplace_back(p, kCiDot);
        return out;
    }();
    return compiled;
}

}  // namespace

// Places the token just before the first </head>, or before the opening body tag when there is no
// head end. A page with neither is left unchanged.
void WebPageProcessor::_add_css_reference() {
    // A stand-in until the download passes are done: the page's own link to a file that
    // happens to be called style.css is copied like any other, ours is left alone.
    const std::string ref = std::string(kOwnStyleToken) + "\n";
    const std::size_t head_end = ifind(html, "</head>");
    if (head_end != std::string::npos) {
        // Only the part before </head> is searched, so a second call does not add a second token
        // to the head.
        if (html.substr(0, head_end).find(kOwnStyleToken) == std::string::npos)
            html.insert(head_end, ref);
        return;
    }
    const std::size_t body = ifind(html, "<body");
    if (body != std::string::npos) html.insert(body, ref);
}

// Replaces each token with the real tag. The relative names must stay equal to those _write_css
// and _write_js use, since the files end up beside index.html.
void WebPageProcessor::restore_own_tags() {
    html = text::replace_all(html, kOwnStyleToken, "<link rel=\"stylesheet\" href=\"style.css\">");
    html = text::replace_all(html, kOwnScriptToken, "<script src=\"app.js\"></script>");
}

void WebPageProcessor::_replace_cdn() {
    // No CDN is substituted in this system: the table is empty.
    log("  [CDN] 无需替换（或未找到匹配）");
}

void WebPageProcessor::cleanup() {
    // Skipping leaves the page exactly as it is: the blank line squeeze at the end is skipped too.
    if (options.no_clean) {
        log("  [清理] 已跳过");
        return;
    }
    const auto& regexes = cleanup_regexes();
    std::size_t removed = 0;
    // Each pattern works on the text left by the ones before it, so the order of the table can
    // change the result.
    for (std::size_t i = 0; i < kPatternCount; ++i) {
        if (i == kPatternCount - 1 && options.keep_audio) break;
        html = regexes[i].replace(html, [&](const Regex::Match& m) {
            // Counted while matching, so the logged total covers the deleted elements but not the
            // newlines squeezed out below.
            removed += text::length(m.group(0));
            return std::string();
        });
    }
    static const Regex blank_runs(R"(\n{3,})");
    // Has to follow the deletions, which can leave several empty lines behind. Three or more
    // newlines become two, which is one blank line.
    html = blank_runs.replace(html, [](const Regex::Match&) { return std::string("\n\n"); });
    log("  [清理] 移除 " + std::to_string(removed) + " 字符跟踪/分析元素");
}

// Each step relies on tags the earlier ones found or added. For a bare "<p>Hi</p>" the doctype
// comes first, then <html> after it and </html> at the end, then a head after <html>, a body from
// </head> to </html>, and last the title inside the head.
void WebPageProcessor::beautify_html() {
    // Trimming comes first because the doctype test looks at the very first characters.
    html = text::trim(html);
    if (!html.starts_with("<!DOCTYPE") && !html.starts_with("<!doctype"))
        html = "<!DOCTYPE html>\n" + html;
    if (ifind(html, "<html") == std::string::npos) {
        // The text starts with a doctype by now, so the first '>' closes it. In "<!DOCTYPE html>"
        // that is offset 14, so at becomes 15, and a following newline moves it to 16. Without any
        // '>' the tag goes to the end.
        std::size_t at = html.find('>');
        at = at == std::string::npos ? html.size() : at + 1;
        if (at < html.size() && html[at] == '\n') ++at;
        html.insert(at, "<html lang=\"zh-CN\">\n");
    }
    if (ifind(html, "</html>") == std::string::npos) html += "\n</html>";
    if (ifind(html, "<head") == std::string::npos) {
        static const Regex html_tag(R"((<html[^>]*>))", Regex::kCaseless);
        // Group 1 puts the tag back with its attributes, such as lang, and the new head follows
        // it.
        html = html_tag.replace(html, [](const Regex::Match& m) {
            return std::string(m.group(1)) +
                   "\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
                   "content=\"width=device-width, initial-scale=1.0\">\n</head>";
        });
    }
    if (ifind(html, "<body") == std::string::npos) {
        static const Regex head_end(R"(</head>)", Regex::kCaseless);
        static const Regex html_end(R"(</html>)", Regex::kCaseless);
        // The body opens right after </head> and closes right before </html>, which the step above
        // has added if it was absent.
        html = head_end.replace(html,
                                [](const Regex::Match&) { return std::string("</head>\n<body>"); });
        html = html_end.replace(
            html, [](const Regex::Match&) { return std::string("</body>\n</html>"); });
    }
    if (html.find("<title>") == std::string::npos) {
        // Matches only a heading whose content is plain text: <h1>News</h1> gives "News", while a
        // heading with a tag inside is passed over. With no match the title is "WebPage".
        static const Regex h1(R"(<h1[^>]*>([^<]+)</h1>)");
        static const Regex head(R"((<head[^>]*>))", Regex::kCaseless);
        auto m = h1.search(html);
        const std::string title = m ? text::trim(m->group(1)) : std::string("WebPage");
        // The heading text is HTML source already, so it goes in without escaping. h->end is the
        // offset just past the opening head tag.
        if (auto h = head.search(html)) html.insert(h->end, "\n<title>" + title + "</title>");
    }
}

}  // namespace tv::web2local
