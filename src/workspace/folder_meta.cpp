/*
 * Loads and saves a folder's meta file; without a readable JSON object, loading gives an empty
 * one. Neither function locks, so FileManager::update_meta holds the lock around both.
 */
#include "common/log.hpp"
#include "workspace/courseware.hpp"

namespace tv::workspace {

Json load_folder_meta(const stdfs::path& folder) {
    auto meta = json::read_file(folder / kMetaFileName);
    if (!meta || !meta->is_object()) return Json::object();
    return std::move(*meta);
}

bool save_folder_meta(const stdfs::path& folder, const Json& meta) {
    std::string error;
    if (json::write_file_atomic(folder / kMetaFileName, meta, &error)) return true;
    log::line("保存元数据失败: " + error);
    return false;
}

}  // namespace tv::workspace
