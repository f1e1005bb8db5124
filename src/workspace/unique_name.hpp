#pragma once
// Putting something into a folder under a name that is free there: the name as it is, else
// "_1", "_2", ... before the extension. Each name is claimed by an atomic no-replace rename,
// so two writers at once never end up with the same name and nothing is overwritten
// (fs::rename_no_replace does that for a file or folder that exists already).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tv::workspace {

// n == 0: the name itself; else the stem with "_n" and the extension (report.pdf ->
// report_1.pdf, archive.tar.gz -> archive.tar_1.gz, notes -> notes_1, .env -> .env_1).
std::string numbered_name(std::string_view name, int n);

struct Placed {
    bool ok = false;
    std::string name;   // the name taken
    std::string error;  // why nothing was placed
};

// Calls place(candidate) for name, name_1, name_2, ... inside dir until it returns 0; an
// EEXIST answer tries the next number, any other errno ends the search with its text.
Placed place_unique(const std::filesystem::path& dir, std::string_view name,
                    const std::function<int(const std::filesystem::path&)>& place);

// A fresh hidden name for a temporary entry in a folder (never ends in ".json").
std::string temporary_name();

}  // namespace tv::workspace
