/*
 * Makes file names for generated pages and resolves target folders inside a teacher's directory.
 * Names are handled as code points, so a Chinese character is kept or replaced as a whole. One
 * endpoint cleans a name the user wished for, the other derives a base from the prompt and stamps
 * it with suffix and time.
 */
#include "ai_services/page_names.hpp"

#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "workspace/courseware.hpp"

namespace tv::ai_services {

std::string safe_filename(std::string_view name, std::string_view fallback) {
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::u32string out;
    for (char32_t cp : text::to_u32(name)) {
        const bool keep = text::is_letter_or_digit(cp) || cp == U'_' || cp == U'.' || cp == U'-';
        out.push_back(keep ? cp : U'_');
    }
    // Dots are stripped after the path is cut off: "../.a b" becomes ".a b", then ".a_b", then
    // "a_b". A name of dots alone, or an empty one, gives the fallback.
    const std::size_t first = out.find_first_not_of(U'.');
    if (first == std::u32string::npos) return std::string(fallback);
    return text::to_utf8(std::u32string_view(out).substr(first));
}

std::string page_file_name(std::string_view wished, std::string_view suffix) {
    const text::StemExt parts = text::split_ext(wished);
    const std::string ext = text::lower(parts.ext) == ".html" ? parts.ext : ".html";
    return safe_filename(parts.stem + "_" + std::string(suffix) + ext, "page");
}

std::string page_base_from_prompt(std::string_view prompt) {
    std::u32string run;
    for (char32_t cp : text::to_u32(prompt)) {
        const bool word = (cp >= 0x4E00 && cp <= 0x9FA5) || (cp >= U'a' && cp <= U'z') ||
                          (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
        if (word) {
            run.push_back(cp);
        } else if (!run.empty()) {
            // Characters before the first run are skipped and the first one after it ends the
            // search: "《分数》练习" gives "分数".
            break;
        }
    }
    if (run.empty()) return "新页面";
    return text::to_utf8(std::u32string_view(run).substr(0, 20));
}

std::string stamped_page_name(std::string_view base, std::string_view suffix,
                              std::chrono::system_clock::time_point when) {
    return std::string(base) + "_" + std::string(suffix) + "_" + timefmt::stamp(when) + ".html";
}

std::optional<std::filesystem::path> safe_join_teacher_path(const Paths& paths,
                                                            std::string_view teacher,
                                                            std::string_view subpath) {
    // The teacher's name becomes a folder level of its own, so it must not hold a path; subpath is
    // checked by safe_join_path.
    if (!fs::is_plain_name(teacher)) return std::nullopt;
    const workspace::Requester who{std::string(teacher), false};
    return workspace::safe_join_path(paths, who, subpath, std::string(teacher));
}

}  // namespace tv::ai_services
