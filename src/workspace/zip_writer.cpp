#include "workspace/zip_writer.hpp"

#include <sys/stat.h>

#include "common/fs.hpp"
#include "workspace/unique_name.hpp"

namespace tv::workspace {

ZipWriter::ZipWriter(const std::filesystem::path& archive) : path_(archive) {
    zip_ = open_zip(archive.string(), ZIP_CREATE | ZIP_EXCL, &error_);
}

bool ZipWriter::add_file(const std::filesystem::path& file, const std::string& entry_name) {
    std::string name = entry_name;
    for (int n = 1; zip_name_locate(zip_.get(), name.c_str(), 0) >= 0; ++n)
        name = numbered_name(entry_name, n);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        error_ = "cannot read " + file.string();
        return false;
    }
    // The file is opened and read only while the archive is written.
    ZipSource source(zip_source_file(zip_.get(), file.c_str(), 0, 0));
    if (!source) {
        error_ = zip_strerror(zip_.get());
        return false;
    }
    const zip_int64_t index =
        zip_file_add(zip_.get(), name.c_str(), source.get(), ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        error_ = zip_strerror(zip_.get());
        return false;
    }
    (void)source.release();  // the archive owns it now
    ++entries_;
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(zip_.get(), i, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(zip_.get(), i, st.st_mtime, 0) != 0) {
        error_ = zip_strerror(zip_.get());
        return false;
    }
    return true;
}

bool ZipWriter::finish() {
    if (entries_ > 0) return commit_zip(zip_, &error_);
    // libzip writes no file for an archive without entries; a valid empty archive is just
    // the end-of-central-directory record.
    zip_.reset();
    return fs::write_file_atomic(path_, std::string_view("PK\x05\x06" + std::string(18, '\0')),
                                 &error_);
}

}  // namespace tv::workspace
