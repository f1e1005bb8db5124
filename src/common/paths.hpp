#pragma once
// The fixed folders below the program folder. Every relative path is relative to exe_dir,
// never to the working folder.
#include <filesystem>

namespace tv {

struct Paths {
    std::filesystem::path exe_dir;       // program folder
    std::filesystem::path resource_dir;  // shipped files: exe_dir/resources if present, else exe_dir

    std::filesystem::path template_folder() const;             // 我的课件
    std::filesystem::path teach_folder() const;                // 我的课件/teach
    std::filesystem::path upload_folder() const;               // uploads
    std::filesystem::path template_attachment_folder() const;  // uploads/template_attachments
    std::filesystem::path data_folder() const;                 // web/data
    std::filesystem::path shared_data_dir() const;             // web/data/shared
    std::filesystem::path logs_folder() const;                 // logs
    std::filesystem::path web_folder() const;                  // resource web/ (shipped pages)
    std::filesystem::path resource_path(const std::filesystem::path& relative) const;

    // Paths rooted at dir: resources in dir/resources when that exists, else dir itself.
    static Paths for_program_folder(const std::filesystem::path& dir);
    // The folder of the running executable (/proc/self/exe).
    static std::filesystem::path executable_folder();
};

}  // namespace tv
