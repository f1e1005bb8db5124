#pragma once
// Owners for libzip handles. An archive opened for writing is committed with commit_zip;
// any other way out discards it.
#include <zip.h>

#include <memory>
#include <string>

namespace tv::workspace {

struct ZipDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipSourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;
using ZipSource = std::unique_ptr<zip_source_t, ZipSourceFree>;
using ZipMember = std::unique_ptr<zip_file_t, ZipFileClose>;

// Opens an archive; nullptr with *error (libzip's text) on failure.
inline ZipArchive open_zip(const std::string& path, int flags, std::string* error) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), flags, &code);
    if (!z && error) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        *error = zip_error_strerror(&e);
        zip_error_fini(&e);
    }
    return ZipArchive(z);
}

// Writes the archive out and frees it; false with *error when writing failed (the handle is
// then discarded).
inline bool commit_zip(ZipArchive& z, std::string* error) {
    if (zip_close(z.get()) == 0) {
        (void)z.release();
        return true;
    }
    if (error) *error = zip_strerror(z.get());
    return false;
}

}  // namespace tv::workspace
