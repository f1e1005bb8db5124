#pragma once
// The resource side of one conversion: the downloaded-address map, the local names given
// out, the output folder every write is confined to, the download budget and the report.
// One per conversion, used from the conversion's own thread (downloads fan out inside).
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "web2local/resources/download_batch.hpp"
#include "web2local/resources/fetch_port.hpp"
#include "web2local/resources/local_names.hpp"
#include "web2local/resources/offline_report.hpp"
#include "web2local/resources/output_folder.hpp"
#include "web2local/resources/resource_limits.hpp"

namespace tv::web2local {

class ResourceSession {
  public:
    using Log = std::function<void(const std::string&)>;

    ResourceSession(std::string original_url, std::filesystem::path output_dir, Fetch fetch,
                    ResourceLimits limits, Log log);

    const std::string& original_url() const { return original_url_; }
    void set_original_url(std::string url) { original_url_ = std::move(url); }
    const OutputFolder& output() const { return output_; }
    const std::string& data_dir() const { return data_dir_; }
    void log(const std::string& line) const;

    // Tags the converter inserted itself (the style.css link, the app.js script): passes
    // leave a match of exactly this text alone.
    void protect_tag(std::string tag) { protected_tags_.insert(std::move(tag)); }
    bool is_protected(std::string_view tag) const {
        return protected_tags_.count(std::string(tag)) > 0;
    }
    // Files the converter writes at the output root itself (image_0.png …): a relative
    // reference naming one is local already.
    void add_own_file(std::string name) { own_files_.insert(std::move(name)); }
    bool is_own_file(const std::string& name) const { return own_files_.count(name) > 0; }

    // Every address downloaded in this conversion → its name in the data folder, or its
    // relative path below the output folder.
    const std::map<std::string, std::string>& downloaded() const { return downloaded_; }
    std::optional<std::string> known(const std::string& url) const;
    // A file the converter wrote itself for an address (a frame's localized document).
    void remember(const std::string& url, const std::string& relative) {
        downloaded_[url] = relative;
        report_.localized.emplace_back(url, relative);
    }

    // Downloads the addresses into the data folder (at most a few at a time). Each is first
    // stripped of quotes and cleaned; inline forms and non-http addresses are skipped. The
    // answer maps each given text that now has a copy to the copy's name.
    std::map<std::string, std::string> download_to_data(const std::vector<std::string>& refs);

    // Downloads (relative path, address) pairs to those paths below the output folder. A
    // path that is absolute or climbs with ".." is refused and logged. The answer maps each
    // address now copied to its stored relative path.
    std::map<std::string, std::string> download_preserving(
        const std::vector<std::pair<std::string, std::string>>& items);

    OfflineReport& report() { return report_; }
    const DownloadBudget& budget() const { return budget_; }

  private:
    void note_caps();
    void record_failure(const std::string& url, const DownloadAnswer& r);

    std::string original_url_;
    OutputFolder output_;
    std::string data_dir_ = "data";
    Fetch fetch_;
    Log log_;
    DownloadBudget budget_;
    LocalNameBook names_;
    std::map<std::string, std::string> downloaded_;
    std::set<std::string> protected_tags_;
    std::set<std::string> own_files_;
    OfflineReport report_;
    bool count_cap_logged_ = false;
    bool bytes_cap_logged_ = false;
    bool deadline_logged_ = false;
};

// The relative path a stored file gets: "\" → "/", leading "/" and "." segments dropped
// (".." kept, for the output folder to refuse).
std::string normalize_relative(std::string_view path);

}  // namespace tv::web2local
