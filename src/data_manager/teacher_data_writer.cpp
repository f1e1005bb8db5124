/*
 * Maps a teacher's user name to a folder and each data type to a JSON file in it, and writes the
 * in-memory object out to those files. The cache uses the same path helpers for loading, so reads
 * and writes meet at the same place.
 */
#include "data_manager/teacher_data_writer.hpp"

#include <system_error>

#include "common/fs.hpp"
#include "common/log.hpp"

namespace tv::data {

std::filesystem::path get_teacher_data_dir(const Paths& paths, std::string_view username) {
    return paths.data_folder() / fs::from_utf8("teacher_" + std::string(username));
}

std::filesystem::path get_teacher_data_file(const Paths& paths, std::string_view username,
                                            std::string_view data_type) {
    return get_teacher_data_dir(paths, username) / fs::from_utf8(std::string(data_type) + ".json");
}

bool save_teacher_data_to_disk(const Paths& paths, const std::string& username, const Json& data) {
    // Logs the reason and returns false, so each failure exit leaves a line in the log.
    auto fail = [&](const std::string& why) {
        log::line("❌ 保存教师 " + username + " 数据到磁盘失败: " + why);
        return false;
    };

    const auto dir = get_teacher_data_dir(paths, username);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ec.message() + ": " + fs::to_utf8(dir));

    if (data.is_object()) {
        for (const char* data_type : {"assignments", "submissions"}) {
            const auto it = data.find(data_type);
            // An absent key leaves the file on disk untouched, whereas an empty list overwrites it
            // with [].
            if (it == data.end()) continue;
            std::string error;
            if (!json::write_file_atomic(get_teacher_data_file(paths, username, data_type), *it,
                                         &error)) {
                return fail(error);
            }
            log::line(std::string("✅ 保存 ") + data_type + " 数据: " + std::to_string(it->size()) +
                      " 条记录");
        }
    }
    log::line("💾 教师 " + username + " 数据已成功保存到磁盘");
    return true;
}

}  // namespace tv::data
