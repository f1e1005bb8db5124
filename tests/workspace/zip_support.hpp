#pragma once
// Building and reading small ZIP archives in tests, with libzip.
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tv::workspace::testing {

struct ZipMemberSpec {
    std::string name;
    std::string data;
    bool utf8_flag = true;  // false: the name's bytes are stored without the UTF-8 flag
    bool symlink = false;
    bool stored = false;  // no compression
};

// Writes an archive; false when libzip refused.
inline bool make_zip(const std::filesystem::path& path, const std::vector<ZipMemberSpec>& members) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) return false;
    for (const auto& m : members) {
        zip_source_t* src = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
        const zip_int64_t i =
            zip_file_add(z, m.name.c_str(), src, m.utf8_flag ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW);
        if (i < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
        const auto index = static_cast<zip_uint64_t>(i);
        zip_set_file_compression(z, index, m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        if (m.symlink)
            zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        return false;
    }
    return true;
}

struct ZipEntry {
    std::string data;
    time_t mtime = 0;
    zip_uint16_t method = 0;
};

// Entries by their name as the format defines it (UTF-8 only with the flag, else CP437), in
// archive order.
inline std::vector<std::pair<std::string, ZipEntry>> read_zip(const std::filesystem::path& path) {
    std::vector<std::pair<std::string, ZipEntry>> out;
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!z) return out;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_index(z, index, 0, &st);
        ZipEntry e;
        e.mtime = st.mtime;
        e.method = st.comp_method;
        e.data.resize(st.size);
        zip_file_t* f = zip_fopen_index(z, index, 0);
        if (f) {
            zip_fread(f, e.data.data(), e.data.size());
            zip_fclose(f);
        }
        out.emplace_back(zip_get_name(z, index, ZIP_FL_ENC_STRICT), std::move(e));
    }
    zip_discard(z);
    return out;
}

}  // namespace tv::workspace::testing
