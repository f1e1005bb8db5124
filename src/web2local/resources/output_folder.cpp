/*
 * Checks a relative path, then writes or reads the file under root_. Both write and read begin
 * with refusal, which tests the text of the path first and its resolved location second, so a link
 * on the way is judged by where it leads.
 */
#include "web2local/resources/output_folder.hpp"

#include <fstream>

#include "common/fs.hpp"
#include "common/text.hpp"

namespace tv::web2local {

std::string OutputFolder::refusal(std::string_view relative) const {
    if (relative.empty()) return "空路径";
    if (relative[0] == '/' || relative[0] == '\\') return "绝对路径";
    for (unsigned char c : relative)
        if (c < 0x20 || c == 0x7f || c == ':' || c == '\\') return "路径含不允许的字符";
    // Whole segments are compared: "a..b" passes, while "a/../b" is refused even though it would
    // stay inside.
    for (const auto& seg : text::split(relative, '/'))
        if (seg == "..") return "路径含 ..";
    auto target = root_ / fs::from_utf8(relative);
    // The second test refuses ".", which passes the text checks but names the root itself.
    if (!fs::is_inside(root_, target) || fs::resolve(target) == fs::resolve(root_))
        return "路径越出输出文件夹";
    return "";
}

bool OutputFolder::write(std::string_view relative, std::string_view bytes,
                         std::string* error) const {
    std::string why = refusal(relative);
    if (!why.empty()) {
        if (error) *error = why;
        return false;
    }
    auto target = root_ / fs::from_utf8(relative);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    // The folders just made may be links planted earlier; check again once they exist.
    if (ec || !fs::is_inside(root_, target)) {
        if (error) *error = ec ? ec.message() : "路径越出输出文件夹";
        return false;
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the one test below catches a failed open, write or flush.
    out.close();
    if (!out) {
        if (error) *error = "写入失败";
        return false;
    }
    return true;
}

std::optional<std::string> OutputFolder::read(std::string_view relative) const {
    if (!refusal(relative).empty()) return std::nullopt;
    return fs::read_file(root_ / fs::from_utf8(relative));
}

}  // namespace tv::web2local
