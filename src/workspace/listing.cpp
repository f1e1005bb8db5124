/*
 * Turns a folder on disk into a sorted JSON array of entries. list_folder() reads the names, drops
 * those the options exclude, builds an entry from each name's stat result and may lay the folder's
 * own meta fields over it. sort_listing() runs last because those fields can change the values it
 * sorts by.
 */
#include "workspace/listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "workspace/courseware.hpp"
#include "workspace/dir_reader.hpp"

namespace tv::workspace {

namespace {

// Seconds and nanoseconds become one number: 100 s and 500000000 ns give 100.5.
EntryStat from_stat(const struct stat& st) {
    EntryStat out;
    out.is_dir = S_ISDIR(st.st_mode);
    out.size = out.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    out.modified =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return out;
}

Json make_entry(const std::string& name, const EntryStat& st, std::string_view prefix) {
    Json entry = Json::object();
    entry["name"] = name;
    entry["type"] = st.is_dir ? "dir" : "file";
    entry["size"] = st.size;
    entry["modified"] = st.modified;
    entry["path"] = entry_path(prefix, name);
    return entry;
}

}  // namespace

std::optional<EntryStat> stat_entry(const std::filesystem::path& p) {
    struct stat st {};
    // stat() fails on a dangling link, so lstat() then describes the link itself. Only when both
    // fail is there no entry.
    if (::stat(p.c_str(), &st) != 0 && ::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return from_stat(st);
}

// Prefix "a\b\" and name "c" give "a/b/c": the trailing separator is reused, and the backslashes
// are replaced after joining.
std::string entry_path(std::string_view prefix, std::string_view name) {
    std::string out;
    if (prefix.empty()) {
        out = name;
    } else if (prefix.back() == '/' || prefix.back() == '\\') {
        out = std::string(prefix) + std::string(name);
    } else {
        out = std::string(prefix) + "/" + std::string(name);
    }
    return text::replace_all(out, "\\", "/");
}

namespace {

std::string sort_name(const Json& entry) {
    const auto it = entry.find("name");
    if (it == entry.end()) return {};
    return it->is_string() ? it->get<std::string>() : json::dump(*it, -1);
}

}  // namespace

// Each sort key is taken once, before sorting, so comparisons do not search the JSON again. An
// entry without a "type" counts as a file, and one without a "name" sorts as the empty string.
void sort_listing(Json& items) {
    struct Keyed {
        bool is_file;
        std::string name;
        Json entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (auto& e : items) {
        const bool is_file = json::string_or(e, "type") != "dir";
        // Braced initialisers run from left to right, so the name is read before the entry is
        // moved away. Reordering these fields would break that.
        keyed.push_back({is_file, sort_name(e), std::move(e)});
    }
    // std::string compares bytes as unsigned, which is code-point order for UTF-8.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.is_file != b.is_file) return !a.is_file;
        // Upper case comes before lower case here: "B" (0x42) sorts before "a" (0x61).
        return a.name < b.name;
    });
    items = Json::array();
    for (auto& k : keyed) items.push_back(std::move(k.entry));
}

Json list_folder(const std::filesystem::path& folder, std::string_view prefix,
                 const ListingOptions& options) {
    DirReader dir(folder);
    if (!dir.ok()) {
        throw std::filesystem::filesystem_error("cannot list folder", folder,
                                                std::error_code(errno, std::generic_category()));
    }
    Json items = Json::array();
    for (const DirName& n : dir.names()) {
        if (options.skip_meta_files && text::ends_with(n.name, kMetaFileName)) continue;
        if (options.skip_hidden && text::starts_with(n.name, ".")) continue;
        // The link's target is resolved first, because the link's own path would seem to lie
        // inside the folder.
        if (n.is_link && options.links_within &&
            !fs::is_inside(*options.links_within, fs::resolve(folder / n.name)))
            continue;
        const auto st = dir.stat(n.name);
        if (!st) continue;  // gone since the listing
        Json entry = make_entry(n.name, from_stat(*st), prefix);
        if (options.merge_meta_within && S_ISDIR(st->st_mode) &&
            (!n.is_link || fs::is_inside(*options.merge_meta_within, folder / n.name))) {
            // Read relative to the open folder: one path lookup less per entry.
            const auto text = dir.read(n.name + "/" + kMetaFileName);
            auto meta = text ? json::try_parse(*text) : std::nullopt;
            // Meta fields replace built ones of the same name, "name" and "type" included, which
            // is why sort_name() must cope with a name that is not text. Missing, malformed or
            // non-object meta leaves the entry as built.
            if (meta && meta->is_object())
                for (auto it = meta->begin(); it != meta->end(); ++it) entry[it.key()] = *it;
        }
        items.push_back(std::move(entry));
    }
    sort_listing(items);
    return items;
}

}  // namespace tv::workspace
