#pragma once
// The teacher's file manager over the courseware tree: listing, download, delete, upload,
// folder creation, rename, move and copy, archives and search. Each operation takes the
// requester and its already-parsed arguments and answers a status with a JSON body (or a
// file); the checks run in the documented order, and nothing escapes as an exception.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.hpp"
#include "data_manager/task_meta.hpp"
#include "workspace/answer.hpp"
#include "workspace/courseware.hpp"

namespace tv::workspace {

// Guards of the extraction against archives that would fill the disk. An archive whose
// members add up to more than max_total_bytes, or with a member larger than ratio_floor_bytes
// that unpacks to more than max_ratio times its packed size, counts as damaged.
struct ExtractLimits {
    std::uint64_t max_total_bytes = 2ull << 30;
    std::uint64_t max_ratio = 200;
    std::uint64_t ratio_floor_bytes = 1ull << 20;
};

// One uploaded file: the client's name (with a folder upload's relative path) and the bytes,
// a view into the request body.
struct UploadPart {
    std::string filename;
    std::string_view data;
};

struct NewFolder {
    std::string path;
    std::string name;
    std::optional<Json> template_kind;  // `template` as sent, absent = ""
    std::optional<Json> description;    // as sent, absent = ""
};

class FileManager {
  public:
    // meta_locks: whose per-file locks every load-change-save of a folder's meta file takes.
    FileManager(const Paths& paths, data::TaskMetaStore& meta_locks, ExtractLimits limits = {});

    Answer list_files(const Requester& who, std::string_view path,
                      const TargetTeacher& teacher) const;
    Answer download_file(const Requester& who, std::string_view path,
                         const TargetTeacher& teacher) const;
    Answer delete_file(const Requester& who, bool confirmed, std::string_view path,
                       const TargetTeacher& teacher) const;
    Answer batch_delete(const Requester& who, const std::vector<std::string>& paths,
                        const TargetTeacher& teacher) const;
    Answer upload(const Requester& who, std::string_view path, const TargetTeacher& teacher,
                  const std::vector<UploadPart>& files) const;
    Answer create_folder(const Requester& who, const NewFolder& request,
                         const TargetTeacher& teacher) const;
    Answer folder_content(const Requester& who, std::string_view path,
                          const TargetTeacher& teacher) const;
    Answer rename(const Requester& who, std::string_view path, std::string_view new_name,
                  const TargetTeacher& teacher) const;
    Answer move(const Requester& who, const std::vector<std::string>& sources,
                std::string_view dest, const TargetTeacher& teacher) const;
    Answer copy(const Requester& who, const std::vector<std::string>& sources,
                std::string_view dest, const TargetTeacher& teacher) const;

    Answer download_zip(const Requester& who, const std::vector<std::string>& paths,
                        std::string_view zip_name, const TargetTeacher& teacher) const;
    // target_path: nullopt = the folder part of zip_path.
    Answer extract_zip(const Requester& who, std::string_view zip_path,
                       const std::optional<std::string>& target_path,
                       const TargetTeacher& teacher) const;
    Answer search(const Requester& who, std::string_view keyword, std::string_view scope,
                  std::string_view path, const TargetTeacher& teacher) const;
    // Marks a folder trusted (its pages run unsandboxed) or not; administrators only.
    Answer set_trusted(const Requester& who, std::string_view path, bool trusted,
                       const TargetTeacher& teacher) const;

  private:
    // 403 for root mode or another teacher's folder when the requester is no administrator.
    static std::optional<Answer> owner_checks(const Requester& who, const TargetTeacher& teacher);
    std::optional<std::filesystem::path> join(const Requester& who, std::string_view path,
                                              const TargetTeacher& teacher) const {
        return safe_join_path(paths_, who, path, teacher);
    }
    Answer transfer(const Requester& who, const std::vector<std::string>& sources,
                    std::string_view dest, const TargetTeacher& teacher, bool moving) const;

    // Load, change and save the folder's meta file under its lock; false when the save fails.
    bool update_meta(const std::filesystem::path& folder,
                     const std::function<void(Json& meta)>& change) const;

    Paths paths_;
    data::TaskMetaStore& meta_locks_;
    ExtractLimits limits_;
    // Trust changes read and raise a folder's generation, then write its mark, as one step.
    mutable std::mutex trust_lock_;
};

}  // namespace tv::workspace
