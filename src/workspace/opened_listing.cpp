/*
 * Lists an opened folder for students and guests and decides which paths they may browse at all.
 * The path checks look only at the text, while list_opened_folder() resolves the real folders and
 * confines the listing to the opened one. It does not repeat the path checks, so callers make them
 * first.
 */
#include "workspace/opened_listing.hpp"

#include <system_error>

#include "common/fs.hpp"
#include "common/page_title.hpp"
#include "common/text.hpp"
#include "workspace/listing.hpp"

namespace tv::workspace {

bool is_answer_store(std::string_view first_level_name) {
    return first_level_name == "data" || first_level_name == "uploads";
}

bool has_hidden_segment(std::string_view path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Only a dot that begins a segment counts: "a/.git" and "a/../b" are hidden, "a/b.html" is
        // not.
        const bool segment_start = i == 0 || path[i - 1] == '/' || path[i - 1] == '\\';
        if (segment_start && path[i] == '.') return true;
    }
    return false;
}

bool is_browsable_path(std::string_view full_path) {
    const auto parts = text::split(full_path, '/');
    // Only the segment directly below the teacher is compared, so "li/data/x" is refused while
    // "li/week1/data" stays browsable.
    if (parts.size() >= 2 && is_answer_store(parts[1])) return false;
    return !has_hidden_segment(full_path);
}

std::optional<Json> list_opened_folder(const std::filesystem::path& opened,
                                       const std::filesystem::path& target,
                                       std::string_view prefix) {
    const std::filesystem::path opened_real = fs::resolve(opened);
    const std::filesystem::path real = fs::resolve(target);
    std::error_code ec;
    if (!fs::is_inside(opened_real, real) || !std::filesystem::is_directory(real, ec))
        return std::nullopt;
    ListingOptions options;
    options.skip_meta_files = true;
    options.skip_hidden = true;
    options.links_within = opened_real;
    Json items = list_folder(real, prefix, options);
    // Students and guests see a page's own title rather than its file name.
    for (Json& item : items) {
        // No meta was merged into these entries, so "name" is still the name on disk and can be
        // used to open the page. A page without a readable title keeps its entry without "title".
        const std::string name = json::string_or(item, "name");
        if (json::string_or(item, "type") != "file" || !page_title::is_page_name(name)) continue;
        if (auto title = page_title::from_file(real / fs::from_utf8(name)))
            item["title"] = std::move(*title);
    }
    return items;
}

}  // namespace tv::workspace
