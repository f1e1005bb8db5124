#pragma once
// A fresh folder under the system temp folder, removed with everything in it at scope end.
#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tv::testing {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tv_common_XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // Canonical, so comparisons with resolved paths are not upset by a linked /tmp.
        path_ = std::filesystem::canonical(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        // A test may leave a folder read-only; make it removable again first.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
            }
        }
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Names of the entries directly inside dir (temporary leftovers show up here).
    static std::set<std::string> names(const std::filesystem::path& dir) {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            out.insert(e.path().filename().string());
        }
        return out;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace tv::testing
