#pragma once
// Courseware pages run sandboxed (an opaque origin, so a script in them cannot use the
// visitor's session); an administrator may mark a folder "trusted" for the rare page that
// must run as part of this site. The mark lives in the folder's meta file and covers its
// subfolders. Teachers can write meta files themselves (upload, extract, rename), so the
// mark is a seal over the folder's place made with a key kept in web/data: a copied,
// moved or hand-written mark does not count. The seal also covers a per-folder generation
// kept beside the key, which taking the mark away raises: a teacher who kept a copy of the
// old mark cannot put it back.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace tv::workspace {

inline constexpr const char* kTrustedKey = "trusted";
// The header value courseware pages are served with unless their folder is trusted.
inline constexpr std::string_view kCoursewareSandbox =
    "sandbox allow-scripts allow-forms allow-popups allow-modals allow-downloads";

class TrustSeal {
  public:
    // The key in data_folder/courseware_trust.key, made (owner-only) on first use. Without a
    // usable key nothing is trusted and nothing can be sealed.
    static TrustSeal load_or_create(const std::filesystem::path& data_folder);

    bool usable() const { return !key_.empty(); }
    // The mark for the folder at relative (segments below the courseware root, "/"-joined)
    // in the given generation. Generation 0 gives the marks made before generations existed.
    std::string seal(std::string_view relative, std::uint64_t generation) const;

  private:
    std::string key_;
};

// The generation of the folder at relative (0 when it never had a mark taken away), kept in
// data_folder/courseware_trust.state.
std::uint64_t trust_generation(const std::filesystem::path& data_folder, std::string_view relative);
// Raises it; false (logged) when the state cannot be written. Callers serialise the calls.
bool raise_trust_generation(const std::filesystem::path& data_folder, std::string_view relative);

// True when one of the folders from root/parts[0] down to the one holding the file that
// parts names (segments below the courseware root, the file last) carries its mark. The key
// is read only when some folder on the way has a mark at all.
bool courseware_trusted(const std::filesystem::path& data_folder, const std::filesystem::path& root,
                        const std::vector<std::string>& parts);

// Pages whose type lets them run scripts when opened.
bool is_scripted_page(std::string_view file_name);

}  // namespace tv::workspace
