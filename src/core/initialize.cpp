/*
 * Prepares the program folder and the stored data before the service starts. initialize_folders
 * fills the writable folders from the shipped resources through copy_tree, which keeps existing
 * files except shared JSON templates that needs_restore finds unusable. initialize_system then
 * works on the data store: directories, accounts, the remaining data, the printed account list and
 * finally the administrator. Filesystem trouble is thrown, while an account file that cannot be
 * loaded is logged and reported as false.
 */
#include "core/initialize.hpp"

#include <filesystem>
#include <stdexcept>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace tv::core {
namespace stdfs = std::filesystem;
namespace {

// A shared template file is restored when it is missing, blank, an empty list or object,
// or unreadable.
bool needs_restore(const stdfs::path& dest) {
    std::error_code ec;
    if (!stdfs::exists(dest, ec)) return true;
    auto content = fs::read_file(dest);
    if (!content) return true;
    if (text::trim(*content).empty()) return true;
    auto parsed = json::try_parse(*content);
    if (!parsed) return true;
    // Checked by kind, so other valid JSON, such as a bare number, is left alone, as is any list
    // or object with content.
    if ((parsed->is_array() || parsed->is_object()) && parsed->empty()) return true;
    return false;
}

// Merges one tree into another. The destination is created before the source is looked at, so the
// folder exists even when nothing is shipped for it.
void copy_tree(const stdfs::path& src_root, const stdfs::path& dest_root) {
    std::error_code ec;
    stdfs::create_directories(dest_root, ec);
    if (ec) throw std::runtime_error("无法创建目录 " + dest_root.string() + ": " + ec.message());
    if (!stdfs::is_directory(src_root, ec)) return;
    for (auto it = stdfs::recursive_directory_iterator(src_root);
         it != stdfs::recursive_directory_iterator(); ++it) {
        const auto rel = it->path().lexically_relative(src_root);
        const auto dest = dest_root / rel;
        // The iterator yields a directory before its contents, so the parent of each file already
        // exists when the file is copied.
        if (it->is_directory()) {
            stdfs::create_directories(dest);
            continue;
        }
        if (!it->is_regular_file()) continue;
        // Separators are unified for the match below. A file such as web/data/shared/x.json counts
        // as a shared template; a file in another folder or without the .json ending does not.
        const std::string dest_text = text::replace_all(dest.string(), "\\", "/");
        const bool shared_template = dest_text.find("data/shared") != std::string::npos &&
                                     text::ends_with(dest.filename().string(), ".json");
        if (shared_template) {
            // A usable template may hold the user's edits and is kept.
            if (!needs_restore(dest)) continue;
            std::string err;
            if (!fs::copy_file_keep_time(it->path(), dest, &err)) throw std::runtime_error(err);
            log::line("[OK] 从打包资源恢复配置文件：" + dest.string());
        } else if (!stdfs::exists(dest, ec)) {
            std::string err;
            if (!fs::copy_file_keep_time(it->path(), dest, &err)) throw std::runtime_error(err);
        }
    }
}

}  // namespace

void initialize_folders(const Paths& paths) {
    std::error_code ec;
    // When both paths are the same folder, the defaults already lie in place and copying would
    // pair each file with itself. If the comparison fails, the folders are treated as different.
    const bool same = stdfs::equivalent(paths.resource_dir, paths.exe_dir, ec) && !ec;
    const std::pair<const char*, stdfs::path> pairs[] = {
        {"uploads", paths.upload_folder()},
        {"web/data", paths.data_folder()},
        {"我的课件/teach", paths.teach_folder()},
        {"logs", paths.logs_folder()},
    };
    for (const auto& [sub, dest] : pairs) {
        if (same) {
            stdfs::create_directories(dest);
            continue;
        }
        // The sub-path contains Chinese characters, so it is passed as UTF-8 explicitly.
        copy_tree(paths.resource_path(stdfs::path(reinterpret_cast<const char8_t*>(sub))), dest);
    }
}

bool initialize_system(const Paths& paths, data::DataStore& store) {
    (void)paths;
    data::AccountStore& accounts = store.accounts;
    log::line("🔧 初始化系统数据...");
    auto dirs = accounts.ensure_directories();
    if (!dirs.ok()) throw std::runtime_error(dirs.error());

    // Loaded before the other data, so an unreadable account file stops start-up before
    // initialize_data runs.
    auto teachers = accounts.load_teachers();
    if (!teachers.ok()) {
        log::line("❌ 致命错误: 无法加载 accounts.json，程序将退出。请检查文件或修复后重试。错误: " +
                  teachers.error());
        return false;
    }
    if (!data::initialize_data(store)) return false;
    log::line("✅ 系统数据初始化成功");
    log::line("👨🏫 系统账号:");
    for (const auto& t : teachers.value()["teachers"]) {
        std::string role = t.is_object() ? json::string_or(t, "role", "teacher") : "teacher";
        std::string subject = json::string_or(t, "subject", "未设置");
        // A missing or null subject is shown as not set.
        if (t.is_object() && (!t.contains("subject") || t["subject"].is_null())) subject = "未设置";
        log::line("  - " + json::string_or(t, "username") + " (" +
                  (role == "admin" ? "管理员" : "教师") + ") - 学科: " + subject);
        // No new account gets the name any more; one from before stays as it is.
        if (text::lower(json::string_or(t, "username")) == "speech")
            log::line("⚠️ 教师账号 " + json::string_or(t, "username") +
                      " 与语音文件夹 我的课件/speech "
                      "同名：账号保留不动，但语音文件会出现在它的课件文件夹中，"
                      "建议改用其他用户名");
    }
    // Runs after the listing, so an administrator created here does not appear in it.
    auto admin = accounts.ensure_admin();
    if (!admin.ok()) {
        log::line("❌ 致命错误: 无法加载 accounts.json，程序将退出。请检查文件或修复后重试。错误: " +
                  admin.error());
        return false;
    }
    return true;
}

}  // namespace tv::core
