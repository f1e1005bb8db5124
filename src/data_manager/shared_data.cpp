/*
 * Serves four template lists from one in-memory JSON object, filled from disk on first use and
 * from built-in defaults where a file is missing. A change edits the cache and raises the list's
 * version under lock_, then releases it and calls write_keys, which does the slow disk work under
 * write_lock_. Comparing versions with written_ lets late writers skip lists that are already on
 * disk. Once a load has failed, changes stay in memory and the files are not touched by them.
 */
#include "data_manager/shared_data.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/time.hpp"

namespace tv::data {
namespace stdfs = std::filesystem;

Json get_empty_shared_data() {
    // Taken once, so all the time stamps in one set of defaults are equal.
    const std::string now = timefmt::iso_local();
    Json prompt = Json::object();
    prompt["id"] = "chinese_reading";
    prompt["name"] = "语文阅读理解模板";
    prompt["content"] =
        "请生成一道高中语文阅读理解题，要求：\n"
        "1. 提供一篇500-800字的现代文阅读材料\n"
        "2. 设置3-5个理解性问题\n"
        "3. 问题类型包括：主旨概括、细节理解、词句赏析、作者观点分析\n"
        "4. 提供详细的参考答案和评分标准\n"
        "5. 分值设置为15-20分";
    prompt["type"] = "text";
    prompt["subject"] = "语文";
    prompt["difficulty"] = "中等";
    prompt["creator"] = "admin";
    prompt["createdAt"] = now;

    Json interactive = Json::object();
    interactive["id"] = "chemistry_experiment";
    interactive["name"] = "化学实验模拟";
    interactive["description"] = "模拟化学实验的交互式学习";
    interactive["code"] = "<div class='chemistry-experiment'>化学实验模拟代码...</div>";
    interactive["type"] = "chemistry";
    interactive["creator"] = "admin";
    interactive["createdAt"] = now;

    Json assignment = Json::object();
    assignment["id"] = "math_homework";
    assignment["name"] = "数学作业模板";
    assignment["description"] = "包含选择题、填空题和计算题的数学作业";
    assignment["content"] =
        "请根据以下要求生成数学作业：\n"
        "1. 包含5道选择题\n"
        "2. 包含5道填空题\n"
        "3. 包含3道计算题\n"
        "4. 难度适中，适合初中学生";
    assignment["subject"] = "数学";
    assignment["difficulty"] = "中等";
    assignment["questionTypes"] = Json::array({"choice", "fill", "text"});
    assignment["estimatedTime"] = 60;
    assignment["creator"] = "admin";
    assignment["createdAt"] = now;
    assignment["updatedAt"] = now;

    Json page = Json::object();
    page["id"] = "regular_001";
    page["name"] = "单选题练习";
    page["subject"] = "通用";
    page["difficulty"] = "简单";
    page["description"] = "包含5道单选题，自动评分。";
    page["content"] =
        "生成一个单选题练习页面，包含5道题目（内容可自定，例如数学、语文等）。每道题提供四个选项，"
        "学生点击选择答案。全部答完后点击“提交”按钮，页面会自动计算并显示得分。适合课堂快速测验。";
    page["category"] = "regular";

    Json data = Json::object();
    // These keys must match kSharedDataTypes, because load_locked looks up defaults by type.key
    // when a file is missing.
    data["promptTemplates"] = Json::array({prompt});
    data["interactiveTemplates"] = Json::array({interactive});
    data["assignmentTemplates"] = Json::array({assignment});
    data["pageTemplates"] = Json::array({page});
    return data;
}

// Takes the bare file name from kSharedDataTypes, not the JSON key: "page_templates" gives
// page_templates.json.
stdfs::path get_shared_data_file(const Paths& paths, std::string_view data_type) {
    return paths.shared_data_dir() / fs::from_utf8(std::string(data_type) + ".json");
}

SharedDataStore::SharedDataStore(Paths paths) : paths_(std::move(paths)) {}

// The caller must hold lock_, and may use the returned reference only while holding it, since it
// points into cache_.
Json& SharedDataStore::load_locked() {
    if (cache_) return *cache_;
    try {
        const Json defaults = get_empty_shared_data();
        std::error_code dir_ec;
        stdfs::create_directories(paths_.shared_data_dir(), dir_ec);
        // Built apart from cache_, so the cache takes it only when all four lists are ready. One
        // bad file therefore means defaults for all four, not a mixture.
        Json data = Json::object();
        for (const auto& type : kSharedDataTypes) {
            const auto file = get_shared_data_file(paths_, type.file);
            std::error_code ec;
            if (stdfs::exists(file, ec)) {
                std::string error;
                auto text = fs::read_file(file, &error);
                if (!text) throw std::runtime_error(error);
                auto parsed = json::try_parse(*text, &error);
                if (!parsed) throw std::runtime_error(fs::to_utf8(file) + ": " + error);
                data[type.key] = std::move(*parsed);
            } else {
                // A missing file is normal and is created at once from the defaults. Failing to
                // write it counts as a failed load.
                data[type.key] = defaults[type.key];
                std::string error;
                if (!json::write_file_atomic(file, data[type.key], &error))
                    throw std::runtime_error(error);
            }
        }
        const auto& pages = data["pageTemplates"];
        // Used only for the log line; a value that is neither an array nor an object is reported
        // as 0.
        const std::size_t count = pages.is_array() || pages.is_object() ? pages.size() : 0;
        cache_ = std::move(data);
        load_failed_ = false;
        log::line("✅ 共享数据已加载到内存，包含 pageTemplates: " + std::to_string(count) + " 个");
    } catch (const std::exception& e) {
        log::line(std::string("❌ 加载共享数据失败: ") + e.what());
        // Filling the cache here also means that later calls return at the top and do not retry
        // the load, so load_failed_ stays set for this store.
        cache_ = get_empty_shared_data();
        load_failed_ = true;
    }
    return *cache_;
}

Json SharedDataStore::get_shared_data() {
    std::lock_guard lock(lock_);
    // The copy is made before the guard is released, so callers can read it without locking.
    return load_locked();
}

bool SharedDataStore::load_failed() const {
    std::lock_guard lock(lock_);
    return load_failed_;
}

void SharedDataStore::update_shared_data(Json data) {
    bool keep_files = false;
    {
        std::lock_guard lock(lock_);
        keep_files = load_failed_;
        cache_ = std::move(data);
        // All four versions rise, because the whole object was replaced and write_keys skips a
        // list whose version has not moved.
        for (const auto& type : kSharedDataTypes) ++versions_[type.key];
    }
    if (keep_files) {
        log::line(
            "⚠️ "
            "共享数据文件读取失败过，本次修改只保存在内存中，文件保持不变");
        return;
    }
    std::vector<std::string> keys;
    for (const auto& type : kSharedDataTypes) keys.emplace_back(type.key);
    write_keys(keys);
}

// The callback runs while lock_ is held, so it must not call back into this store: the mutex is
// not recursive. A true result says that the list changed in memory; a failed disk write is only
// logged.
bool SharedDataStore::change_list(std::string_view key,
                                  const std::function<bool(Json& list)>& change) {
    bool keep_files = false;
    {
        std::lock_guard lock(lock_);
        Json& data = load_locked();
        // A copy, so edits are dropped when the callback returns false or throws, and the cached
        // list stays as it was.
        Json list = data.is_object() && data.contains(key) ? data[std::string(key)] : Json::array();
        if (!change(list)) return false;
        data[std::string(key)] = std::move(list);
        ++versions_[std::string(key)];
        // Copied out under the lock, because load_failed_ may not be read after the guard is gone.
        keep_files = load_failed_;
    }
    if (keep_files) {
        log::line(
            "⚠️ "
            "共享数据文件读取失败过，本次修改只保存在内存中，文件保持不变");
        return true;
    }
    write_keys({std::string(key)});
    return true;
}

void SharedDataStore::write_keys(const std::vector<std::string>& keys) {
    // write_lock_ is taken before lock_. Callers must have released lock_ first, or two threads
    // could each wait for the other.
    std::lock_guard write(write_lock_);
    struct Pending {
        const SharedDataType* type;
        std::optional<Json> list;  // nullopt: the cache lacks the key
        std::uint64_t version;
    };
    std::vector<Pending> pending;
    {
        std::lock_guard lock(lock_);
        for (const auto& type : kSharedDataTypes) {
            if (std::find(keys.begin(), keys.end(), type.key) == keys.end()) continue;
            const std::uint64_t version = versions_[type.key];
            // If two changes raise a list to version 2 before either writes, the first writer
            // stores version 2 and the second finds 2 <= 2 and skips. A list that was never
            // changed has version 0 and is skipped too.
            if (version <= written_[type.key]) continue;  // a newer list is on disk already
            std::optional<Json> list;
            if (cache_ && cache_->is_object() && cache_->contains(type.key))
                list = (*cache_)[type.key];
            // The list was copied under lock_, so readers are not held up while files are written.
            // The pointer stays valid because kSharedDataTypes has static storage.
            pending.push_back({&type, std::move(list), version});
        }
    }
    if (pending.empty()) return;
    try {
        std::error_code ec;
        stdfs::create_directories(paths_.shared_data_dir(), ec);
        for (auto& p : pending) {
            if (!p.list) throw std::runtime_error(std::string("缺少 ") + p.type->key);
            std::string error;
            if (!json::write_file_atomic(get_shared_data_file(paths_, p.type->file), *p.list,
                                         &error))
                throw std::runtime_error(error);
            // Recorded only after a successful write, so a list that failed still counts as
            // unwritten. An exception also leaves the later lists of this call unwritten.
            written_[p.type->key] = p.version;
        }
        log::line("💾 共享数据已成功保存到磁盘");
    } catch (const std::exception& e) {
        log::line(std::string("❌ 保存共享数据到磁盘失败: ") + e.what());
    }
}

bool SharedDataStore::save_shared_data_to_disk(const Json& data) {
    try {
        std::error_code ec;
        stdfs::create_directories(paths_.shared_data_dir(), ec);
        // Files are replaced one by one in table order, and the first missing key or failed write
        // stops the loop. Files before that point keep their new content even though the result is
        // false.
        for (const auto& type : kSharedDataTypes) {
            if (!data.is_object() || !data.contains(type.key))
                throw std::runtime_error(std::string("缺少 ") + type.key);
            std::string error;
            if (!json::write_file_atomic(get_shared_data_file(paths_, type.file), data[type.key],
                                         &error))
                throw std::runtime_error(error);
        }
        log::line("💾 共享数据已成功保存到磁盘");
        return true;
    } catch (const std::exception& e) {
        log::line(std::string("❌ 保存共享数据到磁盘失败: ") + e.what());
        return false;
    }
}

}  // namespace tv::data
