// Taking inline content out of the working document: style blocks, inline scripts and
// copies of embedded Base64 images.
#include <cstring>
#include <map>

#include "common/crypto.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"
#include "web2local/web_page_processor.hpp"

namespace tv::web2local {
namespace {

// The dot has to match newlines, or style and script bodies of several lines would not be found.
constexpr unsigned kCiDot = Regex::kCaseless | Regex::kDotAll;
const char* const kJsHeader = "/**\n * App logic - extracted from original page\n */\n\n";
// Only lives inside _extract_js(): the first one becomes kOwnScriptToken and the others are
// deleted.
const char* const kJsMarker = "<!-- INLINE_JS_REMOVED -->";

std::size_t total_chars(const std::vector<std::string>& blocks) {
    std::size_t n = 0;
    for (const auto& b : blocks) n += text::length(b);
    return n;
}

// The separator goes between parts only; an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Base64 as lenient decoders read it: characters outside the alphabet are skipped.
std::optional<std::string> lenient_base64(std::string_view in) {
    std::string clean;
    clean.reserve(in.size());
    for (char c : in)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '+' || c == '/' || c == '=')
            clean.push_back(c);
    // Checked after the skipping, so "QUJD RA==" passes as 8 characters and decodes to "ABCD",
    // while "QUJDRA" with its padding left off has 6 and is refused.
    if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
    return crypto::base64_decode(clean);
}

}  // namespace

// Reads the blocks first and removes them afterwards with the same pattern, so both passes see the
// same elements. Blocks keep document order, on which the CSS cascade depends. An empty block
// leaves the document without being stored.
void WebPageProcessor::_extract_css() {
    // Attributes need a space after the tag name, so a longer name such as "<styled>" does not
    // match; the lazy body ends at the first closing tag.
    static const Regex block(R"(<style(?:\s+[^>]*)?>(.*?)</style>)", kCiDot);
    css_blocks.clear();
    for (const auto& m : block.find_all(html)) {
        std::string css = text::trim(m.group(1));
        if (!css.empty()) css_blocks.push_back(std::move(css));
    }
    html = block.replace(html, [](const Regex::Match&) { return std::string(); });
    log("  [CSS] 提取 " + std::to_string(css_blocks.size()) + " 个样式块");
}

// Works on css_blocks, so it has an effect only after _extract_css() has filled them.
void WebPageProcessor::_clean_css_content() {
    if (css_blocks.empty()) return;
    // Applied in this order to each block; the last rule removes media queries that earlier ones
    // emptied. "@media print{._bm_1a{color:red}}" becomes "@media print{}" and then nothing.
    static const Regex rules[] = {
        Regex(R"(\._bm_[a-f0-9]+\{[^}]*\})"),
        Regex(R"(\._ck_[a-f0-9]+\{[^}]*\})"),
        Regex(R"(/\*\s*chunk:[^*]*\*/\s*@media[^}]*\{[^}]*\})"),
        Regex(R"(@media[^}]*\{[^}]*?opacity:\s*0[^}]*?\})"),
        Regex(R"(@media[^{]*\{\s*\})"),
    };
    const std::size_t before = total_chars(css_blocks);
    std::vector<std::string> kept;
    for (std::string css : css_blocks) {
        for (const Regex& r : rules)
            css = r.replace(css, [](const Regex::Match&) { return std::string(); });
        css = text::trim(css);
        // A block that held only removed rules is dropped, so css_blocks can get shorter.
        if (!css.empty()) kept.push_back(std::move(css));
    }
    css_blocks = std::move(kept);
    const std::size_t after = total_chars(css_blocks);
    // The rules only delete, and the test also keeps the unsigned subtraction from wrapping and
    // the log quiet when nothing changed.
    if (before > after) log("  [CSS] 清理跟踪样式: 移除 " + kb(before - after) + " KB");
}

// Works in two passes: the first collects the code into js_blocks, the second takes the elements
// out of the document and leaves one placeholder for the joined script.
void WebPageProcessor::_extract_js() {
    // The lookaheads test only what directly follows "<script". A tag like <script defer
    // src="a.js"></script> still matches, but its empty body is not stored.
    static const Regex inline_script(
        R"RE(<script(?!\s+src)(?!\s+type=["'](?:application|module))[^>]*>(.*?)</script>)RE",
        kCiDot);
    static const Regex element(R"(<script[^>]*>.*?</script>)", kCiDot);
    js_blocks.clear();
    for (const auto& m : inline_script.find_all(html)) {
        std::string js = text::trim(m.group(1));
        if (!js.empty()) js_blocks.push_back(std::move(js));
    }
    // With nothing to extract, html and _js_content stay as they were and no placeholder is put
    // in.
    if (js_blocks.empty()) return;

    // Replace from the last element to the first, so earlier offsets stay valid.
    const auto elements = element.find_all(html);
    // The matches carry offsets into html, so the edits go to a copy and html is replaced only
    // after the loop.
    std::string doc = html;
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        const std::string_view whole = it->group(0);
        const std::string head = text::left(whole, 100);
        if (head.find(" src=") != std::string::npos ||
            head.find("application") != std::string::npos ||
            head.find("module") != std::string::npos)
            continue;
        // For "<script>a()</script>", 20 characters long, gt is 7 and end_tag is 20 - 9 = 11, so
        // the body is the 3 characters from 8 on.
        const std::size_t gt = whole.find('>');
        const std::size_t end_tag = whole.size() - std::string_view("</script>").size();
        const std::string inner =
            gt < end_tag ? text::trim(whole.substr(gt + 1, end_tag - gt - 1)) : "";
        // Elements with an empty body stay in the document, as they added nothing to js_blocks.
        if (inner.empty()) continue;
        doc.replace(it->begin, it->end - it->begin, kJsMarker);
    }
    // All the code moves to the place of the first removed script: with blocks at two places, the
    // token stands at the first and the second place is left empty.
    const std::size_t first = doc.find(kJsMarker);
    if (first != std::string::npos) {
        // A stand-in for the app.js tag until the download passes are done.
        std::string out = doc.substr(0, first) + kOwnScriptToken;
        out += text::replace_all(std::string_view(doc).substr(first + std::strlen(kJsMarker)),
                                 kJsMarker, "");
        doc = std::move(out);
    }
    html = std::move(doc);
    // The blocks are joined in document order, so code that uses names from an earlier block still
    // comes after it.
    _js_content = std::string(kJsHeader) + join(js_blocks, "\n\n");
    check_size(_js_content->size(), "脚本");
    log("  [JS] 提取 " + std::to_string(js_blocks.size()) + " 个脚本块 → app.js (" +
        kb(total_chars(js_blocks)) + " KB)");
}

// Copies the images into resources and leaves html unchanged.
void WebPageProcessor::_extract_images() {
    // Group 1 is the whole data address, group 2 the declared type and group 3 the Base64 text.
    // The unquoted pattern needs "data:" right after "src=", so one attribute cannot match both
    // and be stored twice.
    static const Regex quoted(
        R"RE(<img[^>]*\s+src="(data:image/(jpeg|png|gif|webp|svg\+xml);base64,([^"]+))")RE",
        Regex::kCaseless);
    static const Regex unquoted(
        R"RE(<img[^>]*\s+src=(data:image/(jpeg|png|gif|webp|svg\+xml);base64,([^\s>]+)))RE",
        Regex::kCaseless);
    static const std::map<std::string, std::string> ext_of = {
        {"jpeg", "jpg"}, {"png", "png"}, {"gif", "gif"}, {"webp", "webp"}, {"svg+xml", "svg"}};
    // Counts across both patterns, so names do not collide, and rises only for stored images: one
    // that fails to decode leaves no gap. Quoted images get the lower numbers.
    std::size_t idx = 0;
    std::size_t total = 0;
    for (const Regex* pattern : {&quoted, &unquoted}) {
        for (const auto& m : pattern->find_all(html)) {
            // The patterns ignore case, so "PNG" can turn up here while the table has lower-case
            // keys.
            auto ext_it = ext_of.find(text::lower_ascii(m.group(2)));
            if (ext_it == ext_of.end()) continue;
            auto bytes = lenient_base64(m.group(3));
            if (!bytes) continue;
            std::string ext = ext_it->second;
            // The leading bytes win over the declared type: data marked image/png that starts with
            // FF D8 is stored as .jpg. WebP and SVG have no test here and keep the declared
            // extension.
            if (bytes->starts_with("\x89PNG"))
                ext = "png";
            else if (bytes->starts_with("\xFF\xD8"))
                ext = "jpg";
            else if (bytes->starts_with("GIF87a") || bytes->starts_with("GIF89a"))
                ext = "gif";
            // The sum over all images so far is checked, not each image alone, and it is taken
            // before bytes is moved from.
            total += bytes->size();
            check_size(total, "图片");
            resources.emplace_back("image_" + std::to_string(idx) + "." + ext, std::move(*bytes));
            ++idx;
        }
    }
    if (idx > 0) log("  [图片] 提取 " + std::to_string(idx) + " 个 base64 图片");
}

}  // namespace tv::web2local
