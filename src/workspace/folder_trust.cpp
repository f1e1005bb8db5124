/*
 * Decides whether a courseware folder counts as trusted, and sets or removes that mark.
 * set_trusted() seals the folder's place and current generation with the key and stores the result
 * in the folder's meta. courseware_trusted() later rebuilds the same seal for each marked folder
 * on the way to a file and compares. Both sides must build the relative path and read the
 * generation alike, or a valid mark stops matching. The key and the generations live in two files
 * of the data folder.
 */
#include "workspace/folder_trust.hpp"

#include <optional>

#include "common/crypto.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/secret_file.hpp"
#include "common/text.hpp"
#include "workspace/courseware.hpp"
#include "workspace/file_manager.hpp"

namespace tv::workspace {

// The key is read back from disk even just after it was made, so a failed write leaves key_ empty
// and usable() false instead of sealing with a key nobody can check later. The 64 hex characters
// themselves serve as the HMAC key, without the newline, which trim removes.
TrustSeal TrustSeal::load_or_create(const std::filesystem::path& data_folder) {
    TrustSeal s;
    const auto file = data_folder / "courseware_trust.key";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        std::string error;
        if (!fs::write_secret_file_atomic(file, crypto::hex(crypto::random_bytes(32)) + "\n",
                                          &error))
            log::line("⚠️ 无法创建受信任文件夹密钥: " + error);
    }
    if (auto text = fs::read_file(file)) s.key_ = text::trim(*text);
    return s;
}

// For "li/week1" the message is "trusted-folder:li/week1" in generation 0 and gains a second line
// "2" in generation 2. Changing this text in any way voids the marks already stored.
std::string TrustSeal::seal(std::string_view relative, std::uint64_t generation) const {
    if (key_.empty()) return {};
    std::string message = "trusted-folder:" + std::string(relative);
    if (generation) message += "\n" + std::to_string(generation);
    return crypto::hex(crypto::hmac_sha256(key_, message));
}

namespace {

std::filesystem::path generations_file(const std::filesystem::path& data_folder) {
    return data_folder / "courseware_trust.state";
}

}  // namespace

std::uint64_t trust_generation(const std::filesystem::path& data_folder,
                               std::string_view relative) {
    const auto state = json::read_file(generations_file(data_folder));
    if (!state || !state->is_object()) return 0;
    const auto it = state->find(std::string(relative));
    return it != state->end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

bool raise_trust_generation(const std::filesystem::path& data_folder, std::string_view relative) {
    const auto file = generations_file(data_folder);
    std::error_code ec;
    auto state = json::read_file(file);
    // A state that exists but cannot be read is not replaced: that would bring old marks back.
    if (std::filesystem::exists(file, ec) && (!state || !state->is_object())) {
        log::line("⚠️ 受信任文件夹状态文件无法读取，未更改: " +
                  fs::to_utf8(file));
        return false;
    }
    Json next = state ? *state : Json::object();
    // The other folders' generations are carried over because the whole file is rewritten. A
    // folder without an entry goes from 0 to 1.
    next[std::string(relative)] = trust_generation(data_folder, relative) + 1;
    std::string error;
    if (json::write_file_atomic(file, next, &error)) return true;
    log::line("⚠️ 无法保存受信任文件夹状态: " + error);
    return false;
}

bool courseware_trusted(const std::filesystem::path& data_folder, const std::filesystem::path& root,
                        const std::vector<std::string>& parts) {
    std::filesystem::path folder = root;
    std::string relative;
    std::optional<TrustSeal> key;
    // The last part is the file and is skipped: for {"li", "week1", "a.html"} the folders tried
    // are "li" and then "li/week1". A mark that does not match does not end the search, since a
    // deeper folder may carry a valid one.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        folder /= fs::from_utf8(parts[i]);
        relative += (i ? "/" : "") + parts[i];
        const Json meta = load_folder_meta(folder);
        const auto it = meta.find(kTrustedKey);
        if (it == meta.end() || !it->is_string()) continue;
        if (!key) key = TrustSeal::load_or_create(data_folder);
        if (key->usable() &&
            it->get<std::string>() == key->seal(relative, trust_generation(data_folder, relative)))
            return true;
    }
    return false;
}

bool is_scripted_page(std::string_view file_name) {
    // The extensions are ASCII, and this runs for every page served.
    const std::string lower = text::lower_ascii(file_name);
    for (const char* ext : {".html", ".htm", ".xhtml", ".svg"})
        if (lower.ends_with(ext)) return true;
    return false;
}

Answer FileManager::set_trusted(const Requester& who, std::string_view path, bool trusted,
                                const TargetTeacher& teacher) const {
    if (!who.is_admin) return Answer::refuse(403, "只有管理员可以设置受信任文件夹");
    const auto folder = join(who, path, teacher);
    if (!folder) return Answer::refuse(400, "无效的路径");
    std::error_code ec;
    if (!std::filesystem::is_directory(*folder, ec)) return Answer::refuse(404, "文件夹不存在");
    // The mark is read from the teachers' folders downwards; the root itself holds none.
    const auto real = fs::resolve(*folder);
    // Both paths are resolved before they are compared and made relative, so the seal covers the
    // folder's real place and not the spelling in the request.
    const auto root = fs::resolve(paths_.template_folder());
    if (!is_in_templates(paths_, real) || real == root)
        return Answer::refuse(400, "请选择一个文件夹");
    const TrustSeal seal = TrustSeal::load_or_create(paths_.data_folder());
    if (!seal.usable()) return Answer::refuse(500, "保存文件夹设置失败");
    const std::string relative = fs::to_utf8(real.lexically_relative(root));
    // Held from raising the generation until the meta is written, so that no other call can raise
    // it between reading it and storing the mark made from it.
    std::lock_guard lock(trust_lock_);
    // Taking the mark away outdates every copy of it first, so nothing can put it back.
    if (!trusted && !raise_trust_generation(paths_.data_folder(), relative))
        return Answer::refuse(500, "保存文件夹设置失败");
    const std::string mark = seal.seal(relative, trust_generation(paths_.data_folder(), relative));
    // If this fails while a mark is being removed, the answer is 500, but the old mark has already
    // lost its validity through the raised generation.
    const bool saved = update_meta(real, [&](Json& meta) {
        if (trusted)
            meta[kTrustedKey] = mark;
        else
            meta.erase(kTrustedKey);
    });
    if (!saved) return Answer::refuse(500, "保存文件夹设置失败");
    Json body = Json::object();
    body["success"] = true;
    body["message"] = trusted ? "已设为受信任文件夹" : "已取消受信任";
    body[kTrustedKey] = trusted;
    return Answer::ok(std::move(body));
}

}  // namespace tv::workspace
