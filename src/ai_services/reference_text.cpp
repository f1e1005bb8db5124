/*
 * Builds the reference block of the prompt from a list of files or from a folder. Both ways
 * resolve paths inside the teacher's folder, read each file through read_reference and pass the
 * entries to joined(). A file that cannot be used still leaves a header line with a note, so one
 * bad file does not stop the others.
 */
#include "ai_services/reference_text.hpp"

#include <filesystem>

#include "ai_services/page_names.hpp"
#include "ai_services/text_file.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace tv::ai_services {
namespace {

std::string header(std::string_view name, std::string_view note = {}) {
    return "--- 文件 " + std::string(name) + std::string(note) + " ---";
}

// The text of one file, cut when asked; nullopt with *error when it cannot be read as text.
std::optional<std::string> read_reference(const std::filesystem::path& file, bool cap,
                                          std::string* error) {
    // The cut happens while reading, yet t.chars is compared with the limit and logged as the
    // original size, so it has to be the count before the cut.
    TextFile t = read_text_file(file, cap ? std::optional(kMaxReferenceChars) : std::nullopt);
    if (!t.ok) {
        *error = t.error;
        return std::nullopt;
    }
    if (cap && t.chars > kMaxReferenceChars)
        log::line("[DOC] 参考文件 " + fs::to_utf8(file.filename()) + " 过大，截断至前 " +
                  std::to_string(kMaxReferenceChars) + " 字符（原 " + std::to_string(t.chars) +
                  " 字符）");
    return std::move(t.text);
}

std::string joined(const std::vector<std::string>& entries) {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += '\n';
        out += entries[i];
    }
    // Used only when there are no entries at all; a list of nothing but missing files gives their
    // "不存在" headers instead.
    if (entries.empty()) out = kNoReferences;
    log::line("[DOC] 参考文件内容长度: " + std::to_string(text::length(out)) + " 字符");
    return out;
}

}  // namespace

std::string references_from_list(const Paths& paths, std::string_view teacher,
                                 const std::vector<std::string>& listed, bool cap) {
    std::vector<std::string> entries;
    for (const std::string& rel : listed) {
        const auto file = safe_join_teacher_path(paths, teacher, rel);
        std::error_code ec;
        // A refused path and a missing file get the same note, with the path as listed. Files that
        // are found show just their name: "a/x.html" appears as "x.html".
        if (!file || !std::filesystem::is_regular_file(*file, ec)) {
            entries.push_back(header(rel, " (不存在)"));
            continue;
        }
        const std::string name = fs::to_utf8(file->filename());
        std::string error;
        if (auto content = read_reference(*file, cap, &error))
            entries.push_back(header(name) + "\n" + *content);
        else
            entries.push_back(header(name, " (读取失败: " + error + ")"));
    }
    return joined(entries);
}

std::optional<std::string> references_from_folder(const Paths& paths, std::string_view teacher,
                                                  std::string_view folder) {
    const auto dir = safe_join_teacher_path(paths, teacher, folder);
    std::error_code ec;
    if (!dir || !std::filesystem::is_directory(*dir, ec)) return std::nullopt;
    const auto base = safe_join_teacher_path(paths, teacher, "");
    std::vector<std::string> entries;
    // With ec, a folder that fails to open gives an empty loop rather than an exception, and the
    // result is kNoReferences, not nullopt.
    for (const auto& entry : std::filesystem::directory_iterator(*dir, ec)) {
        std::error_code type_ec;
        // This test follows links, so a link to a file elsewhere passes it and is stopped only by
        // the is_inside check below.
        if (!entry.is_regular_file(type_ec)) continue;
        const std::string name = fs::to_utf8(entry.path().filename());
        // A link that leads out of the teacher's folder is not followed.
        std::string error;
        std::optional<std::string> content;
        if (base && fs::is_inside(*base, fs::resolve(entry.path())))
            content = read_reference(entry.path(), true, &error);
        if (content)
            entries.push_back(header(name) + "\n" + *content);
        else
            entries.push_back(header(name, " (无法读取)"));
    }
    return joined(entries);
}

}  // namespace tv::ai_services
