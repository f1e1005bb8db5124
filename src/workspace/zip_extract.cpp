/*
 * Unpacks a ZIP archive in two passes over one read-only libzip handle. The first pass reads the
 * directory, splits names into segments and checks links, sizes and ratios, so a refusal there
 * leaves the disk untouched. The second walks the planned members in archive order, resolves and
 * creates the folder for each, and streams file data through a temporary file that takes its final
 * name once complete. One byte count runs through the whole second pass, because declared sizes do
 * not prove real ones. Errors travel as text, with an empty string for success.
 */
#include "workspace/zip_extract.hpp"

#include <sys/stat.h>

#include <system_error>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "workspace/temp_file.hpp"
#include "workspace/zip_handles.hpp"

namespace tv::workspace {

namespace stdfs = std::filesystem;

namespace {

struct Member {
    zip_uint64_t index = 0;
    std::string name;  // decoded
    std::vector<std::string> segments;
    bool is_folder = false;
    std::uint64_t size = 0;
};

// Unix mode bits sit in the upper 16 bits of the attributes: 0xA1FF0000 shifts down to octal
// 120777, a link. They mean this only for entries made on Unix. Attributes that cannot be read
// count as no link.
bool is_symlink_member(zip_t* z, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) != 0) return false;
    return opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

// Reads the directory and applies the limits; "" or the reason the archive is refused.
std::string plan(zip_t* z, const ExtractLimits& limits, std::vector<Member>& out) {
    const zip_int64_t count = zip_get_num_entries(z, 0);
    std::uint64_t total = 0;
    for (zip_int64_t n = 0; n < count; ++n) {
        const auto i = static_cast<zip_uint64_t>(n);
        zip_stat_t st;
        zip_stat_init(&st);
        const char* name = zip_get_name(z, i, ZIP_FL_ENC_STRICT);
        if (!name || zip_stat_index(z, i, 0, &st) != 0) return zip_strerror(z);
        Member m{i, name, member_segments(name), false, st.size};
        const std::string_view raw(name);
        m.is_folder = !raw.empty() && (raw.back() == '/' || raw.back() == '\\');
        if (is_symlink_member(z, i)) return "symbolic link member refused: " + m.name;
        total += m.size;
        if (total > limits.max_total_bytes)
            return "archive unpacks to more than " + std::to_string(limits.max_total_bytes) +
                   " bytes";
        // The division rounds down: with a max_ratio of 100, 1,000,000 bytes packed into 9,901
        // give 100 and pass, while 9,900 give 101 and are refused. Testing comp_size for zero
        // first keeps the division defined. Members up to the floor skip the test.
        if (m.size > limits.ratio_floor_bytes &&
            (st.comp_size == 0 || m.size / st.comp_size > limits.max_ratio))
            return "implausible compression ratio in member " + m.name;
        out.push_back(std::move(m));
    }
    return {};
}

// Streams one member into place; "" or the error text. `written` counts the whole archive.
std::string write_member(zip_t* z, const Member& m, const stdfs::path& folder,
                         const ExtractLimits& limits, std::uint64_t& written) {
    ZipMember file(zip_fopen_index(z, m.index, 0));
    if (!file) return m.name + ": " + zip_strerror(z);
    TempFile out(folder);
    if (!out.ok()) return m.name + ": " + out.error();
    std::string buffer(64 * 1024, '\0');
    std::uint64_t mine = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) return m.name + ": " + zip_file_strerror(file.get());
        if (n == 0) break;
        // Both counts grow before the chunk is written, so bytes beyond the declared size never
        // reach the temporary file.
        mine += static_cast<std::uint64_t>(n);
        written += static_cast<std::uint64_t>(n);
        // A member that yields more than its header said is damaged (or built to fill disks).
        if (mine > m.size || written > limits.max_total_bytes)
            return m.name + ": member is larger than declared";
        if (!out.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return m.name + ": " + out.error();
    }
    // Reached only after a read returned 0, so a member that failed midway never takes its final
    // name.
    if (!out.replace(folder / fs::from_utf8(m.segments.back()))) return m.name + ": " + out.error();
    return {};
}

}  // namespace

std::vector<std::string> member_segments(std::string_view name) {
    std::string s = text::replace_all(name, "\\", "/");
    if (s.size() >= 2 && s[1] == ':' &&
        ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
        s.erase(0, 2);
    std::vector<std::string> out;
    for (auto& part : text::split(s, '/')) {
        // Dropped, not resolved: "C:\a\..\b.txt" becomes "/a/../b.txt" and ends as the segments a
        // and b.txt, not b.txt alone.
        if (part.empty() || part == "." || part == "..") continue;
        out.push_back(std::move(part));
    }
    return out;
}

std::optional<std::vector<std::string>> member_names(const stdfs::path& archive,
                                                     std::string* error) {
    ZipArchive z = open_zip(archive.string(), ZIP_RDONLY, error);
    if (!z) return std::nullopt;
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t n = 0; n < count; ++n) {
        const char* name = zip_get_name(z.get(), static_cast<zip_uint64_t>(n), ZIP_FL_ENC_STRICT);
        if (!name) {
            if (error) *error = zip_strerror(z.get());
            return std::nullopt;
        }
        names.emplace_back(name);
    }
    return names;
}

std::string extract_archive(const stdfs::path& archive, const stdfs::path& target,
                            const ExtractLimits& limits) {
    std::string error;
    ZipArchive z = open_zip(archive.string(), ZIP_RDONLY, &error);
    if (!z) return error;
    std::vector<Member> members;
    error = plan(z.get(), limits, members);
    if (!error.empty()) return error;

    const stdfs::path base = fs::resolve(target);
    std::uint64_t written = 0;
    for (const auto& m : members) {
        if (m.segments.empty()) continue;
        stdfs::path wanted = base;
        // For a file the last segment is its name, so "a/b.txt" gives the folder a. The
        // subtraction cannot wrap, since members without segments were skipped above.
        const std::size_t folder_parts = m.is_folder ? m.segments.size() : m.segments.size() - 1;
        for (std::size_t i = 0; i < folder_parts; ++i) wanted /= fs::from_utf8(m.segments[i]);
        // A link already in the target must not carry a member elsewhere.
        const stdfs::path folder = fs::resolve(wanted);
        if (!fs::is_inside(base, folder)) return m.name + ": outside the target folder";
        std::error_code ec;
        stdfs::create_directories(folder, ec);
        if (ec) return m.name + ": " + ec.message();
        if (m.is_folder) continue;
        error = write_member(z.get(), m, folder, limits, written);
        if (!error.empty()) return error;
    }
    return {};
}

}  // namespace tv::workspace
