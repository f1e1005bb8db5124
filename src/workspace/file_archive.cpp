// Download of a selection as one ZIP archive, and extraction of an archive in the tree.
#include <stdlib.h>

#include <system_error>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "data_manager/text_rules.hpp"
#include "workspace/file_manager.hpp"
#include "workspace/protected_folders.hpp"
#include "workspace/tree_walk.hpp"
#include "workspace/zip_extract.hpp"
#include "workspace/zip_writer.hpp"

namespace tv::workspace {

namespace stdfs = std::filesystem;

namespace {

// A folder of the system's temporary area that lives as long as its owner.
class TemporaryFolder {
  public:
    // mkdtemp fills in the six X in place, so pattern then holds the real name. On failure path_
    // stays empty, which download_zip checks and which makes the destructor remove nothing.
    TemporaryFolder() {
        std::string pattern = (stdfs::temp_directory_path() / "tv_zip_XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ec;  // removal errors are of no interest any more
        if (!path_.empty()) stdfs::remove_all(path_, ec);
    }
    // A copy would remove the folder while the other object still uses it; shared use goes through
    // a shared_ptr instead.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const stdfs::path& path() const { return path_; }

  private:
    stdfs::path path_;
};

// Adds a selected folder: every file below it under <folder name>/<relative path>.
bool add_folder(ZipWriter& zip, const stdfs::path& folder) {
    // Members start with the selected folder's own name: for a selected unit1, the file a/b.html
    // below it is stored as unit1/a/b.html.
    const std::string top = folder.filename().string();
    bool ok = true;
    walk_top_down(folder, [&](const WalkFolder& f) {
        const std::string prefix = f.relative.empty() ? top + "/" : top + "/" + f.relative + "/";
        for (const auto& file : f.files) {
            // The walk is not broken off after a failed add. Testing ok first skips the remaining
            // files and keeps a later success from hiding the failure.
            if (!ok || file.is_link) continue;  // links are never read through
            ok = zip.add_file(f.path / file.name, prefix + file.name);
        }
    });
    return ok;
}

// "a/b.zip" gives "a"; a bare "b.zip" gives "", which stands for the base folder.
std::string folder_part(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

// The refusal when a member would land on or in a protected folder that lies below the target
// (an archive unpacked in a teacher folder must not write over the students' answers).
std::optional<std::string> protected_member(const Paths& paths, const stdfs::path& target,
                                            const std::vector<std::string>& names) {
    const stdfs::path base = fs::resolve(target);
    for (const auto& name : names) {
        stdfs::path place = base;
        // Tests each step of the member's path, not just its end: for data/x.json first data, then
        // data/x.json below the target. Each step is tested as written and as resolved, because a
        // link already in the tree can lead into a protected folder under a harmless name.
        for (const auto& segment : member_segments(name)) {
            place /= fs::from_utf8(segment);
            for (const stdfs::path& p : {place, fs::resolve(place)}) {
                if (is_protected_place(paths, p))
                    return protected_folder_message(p.filename().string());
            }
        }
    }
    return std::nullopt;
}

}  // namespace

Answer FileManager::download_zip(const Requester& who, const std::vector<std::string>& paths,
                                 std::string_view zip_name, const TargetTeacher& teacher) const {
    if (paths.empty()) return Answer::refuse(400, "请选择要打包的路径");
    if (auto refused = owner_checks(who, teacher)) return *refused;
    // Shared because the answer takes it over as owner at the end, keeping the archive on disk
    // until it has been sent. On an early return this is the last reference, and the folder goes
    // at once.
    auto folder = std::make_shared<TemporaryFolder>();
    if (folder->path().empty())
        return Answer::refuse(500, "打包失败: cannot make a temporary folder");
    const std::string file_name = data::secure_filename(zip_name);
    // Joined to the temporary folder, these would name that folder or its parent instead of a file
    // in it.
    if (file_name.empty() || file_name == "." || file_name == "..")
        return Answer::refuse(500, "打包失败: invalid archive name");
    const stdfs::path archive = folder->path() / fs::from_utf8(file_name);

    ZipWriter zip(archive);
    bool ok = zip.ok();
    for (const auto& p : paths) {
        if (!ok) break;
        const auto source = join(who, p, teacher);
        std::error_code ec;
        if (!source || !stdfs::exists(*source, ec)) continue;  // skipped without a word
        ok = stdfs::is_directory(*source, ec) ? add_folder(zip, *source)
                                              : zip.add_file(*source, source->filename().string());
    }
    // finish() runs only when every add succeeded; either way zip.error() supplies the text for
    // the answer.
    if (!ok || !zip.finish()) return Answer::refuse(500, "打包失败: " + zip.error());
    // The client sees the name it asked for; the cleaned file_name is used on disk alone.
    return Answer::send(FileAnswer{archive, std::string(zip_name), "application/zip", folder});
}

Answer FileManager::extract_zip(const Requester& who, std::string_view zip_path,
                                const std::optional<std::string>& target_path,
                                const TargetTeacher& teacher) const {
    if (zip_path.empty()) return Answer::refuse(400, "缺少ZIP文件路径");
    if (auto refused = owner_checks(who, teacher)) return *refused;
    const auto archive = join(who, zip_path, teacher);
    // Without a target the archive is unpacked into the folder it lies in. A target given as empty
    // text is different: it means the base folder.
    const auto target = join(who, target_path ? *target_path : folder_part(zip_path), teacher);
    std::error_code ec;
    if (!archive || !stdfs::is_regular_file(*archive, ec) ||
        !text::ends_with(text::lower_ascii(archive->filename().string()), ".zip"))
        return Answer::refuse(404, "ZIP文件不存在或格式错误");
    if (!target || !stdfs::is_directory(*target, ec)) return Answer::refuse(404, "目标目录不存在");
    std::string error;
    // The member names are read and checked before extraction starts, so a refusal for a protected
    // folder leaves the target untouched.
    const auto names = member_names(*archive, &error);
    if (!names) return Answer::refuse(500, "解压失败: " + error);
    if (auto refusal = protected_member(paths_, *target, *names))
        return Answer::refuse(403, *refusal);
    // An empty text means success here, unlike member_names, which signals failure by returning no
    // list.
    error = extract_archive(*archive, *target, limits_);
    if (!error.empty()) return Answer::refuse(500, "解压失败: " + error);
    return Answer::done("解压成功");
}

}  // namespace tv::workspace
