/*
 * Copies or moves an entry into a folder under a free name. A copy is built beside its destination
 * and then renamed, with the temporary removed on failure; a move tries the rename directly and
 * falls back to copy and remove when source and destination lie on different file systems.
 */
#include "workspace/transfer.hpp"

#include <cerrno>
#include <system_error>

#include "common/fs.hpp"
#include "workspace/tree_walk.hpp"

namespace tv::workspace {
namespace {

namespace stdfs = std::filesystem;

// Builds the copy at `to` (which does not exist yet); false with *error on failure.
bool copy_to(const stdfs::path& from, const stdfs::path& to, std::string* error) {
    std::error_code ec;
    // A source that does not exist also takes this branch, and the file copy reports the error.
    if (!stdfs::is_directory(from, ec)) return fs::copy_file_keep_time(from, to, error);
    const TreeSnapshot tree = snapshot_tree(from);
    stdfs::create_directory(to, ec);
    // The snapshot lists parents before children ("a" before "a/b"), which create_directory needs,
    // as it makes one level only.
    for (const auto& folder : tree.folders) {
        // Stops before the next call can overwrite the error.
        if (ec) break;
        stdfs::create_directory(to / fs::from_utf8(folder), ec);
    }
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    for (const auto& file : tree.files) {
        if (!fs::copy_file_keep_time(from / fs::from_utf8(file), to / fs::from_utf8(file), error))
            return false;
    }
    return true;
}

}  // namespace

Placed copy_into(const stdfs::path& source, const stdfs::path& dest_dir, std::string_view name) {
    // Placed in dest_dir itself, so the final rename stays within one file system.
    const stdfs::path temp = dest_dir / temporary_name();
    std::string error;
    if (!copy_to(source, temp, &error)) {
        std::error_code ec;
        stdfs::remove_all(temp, ec);
        return {false, {}, error};
    }
    Placed placed = place_unique(dest_dir, name, [&temp](const stdfs::path& candidate) {
        return fs::rename_no_replace(temp, candidate);
    });
    if (!placed.ok) {
        std::error_code ec;
        stdfs::remove_all(temp, ec);
    }
    return placed;
}

Placed move_into(const stdfs::path& source, const stdfs::path& dest_dir, std::string_view name) {
    bool cross_device = false;
    Placed placed = place_unique(dest_dir, name, [&](const stdfs::path& candidate) {
        const int err = fs::rename_no_replace(source, candidate);
        if (err != EXDEV) return err;
        cross_device = true;
        // Claims success only to end the search: another number would meet the same EXDEV. The
        // name in this result was not taken and is replaced by that of the copy.
        return 0;
    });
    if (!cross_device) return placed;
    placed = copy_into(source, dest_dir, name);
    if (!placed.ok) return placed;
    std::error_code ec;
    // Reached only once the complete copy has its final name.
    stdfs::remove_all(source, ec);
    if (ec) return {false, {}, ec.message()};
    return placed;
}

}  // namespace tv::workspace
