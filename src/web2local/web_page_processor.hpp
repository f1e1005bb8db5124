#pragma once
// One conversion of a web page into a local copy: fetch, optional iframe unwrapping, the
// extraction, download and cleanup stages, and the writing of the output folder. One
// instance serves one conversion and is dropped afterwards; nothing is shared between
// conversions.
//
// Output is first written into a work folder beside the output folder and moved into place
// when every stage has succeeded, so a failed conversion leaves an earlier copy whole.
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "web2local/conversion_log.hpp"
#include "web2local/fetcher.hpp"
#include "web2local/headless_fetch.hpp"
#include "web2local/resources/resource_limits.hpp"
#include "web2local/resources/resource_stages.hpp"

namespace tv::web2local {

namespace stdfs = std::filesystem;

// Stand-ins for the tags the converter inserts (the style.css link, the app.js script), put
// back by restore_own_tags() once every pass that rewrites references is done, so no pass
// can mistake them for the page's own tags of the same text, nor the other way round.
inline constexpr const char* kOwnStyleToken = "\x01tv-own-style\x01";
inline constexpr const char* kOwnScriptToken = "\x01tv-own-script\x01";

struct ConvertOptions {
    bool no_clean = false;
    bool extract_images = true;
    bool keep_audio = false;
    bool extract_inline = false;
    bool download_external = false;
    bool force_pw = false;
};

// What a conversion may use of the server: the guarded fetcher, the headless browser, the
// size cap and the bounds of the resource downloads.
struct ConvertContext {
    const Fetcher* fetcher = nullptr;
    const HeadlessFetcher* headless = nullptr;  // null: headless fetches yield nothing
    std::size_t max_bytes = kDefaultMaxBytes;   // the document and each stage's output
    ResourceLimits resource_limits;
};

class WebPageProcessor {
  public:
    WebPageProcessor(std::string input_path, stdfs::path output_dir, stdfs::path write_limit,
                     ConvertOptions options, ConvertContext context, ConversionLog& log);
    ~WebPageProcessor();
    WebPageProcessor(const WebPageProcessor&) = delete;
    WebPageProcessor& operator=(const WebPageProcessor&) = delete;

    // The whole conversion; throws std::runtime_error with the user's message on failure.
    void run();

    // ---- fetch (also used alone by tests) ----
    std::string fetch();
    std::string _fetch_url(const std::string& url);
    std::string _fetch_with_requests(const std::string& url);
    std::string _fetch_with_playwright(const std::string& url);
    static bool _looks_like_real_page(const std::string& content);
    bool extract_iframe();

    // ---- inline extraction ----
    void _extract_css();
    void _clean_css_content();
    void _extract_js();
    void _extract_images();

    // ---- what the rendered page loaded (recorded_stage.cpp) ----
    void _record_loads(const std::string& url);
    void _copy_frames();

    // ---- the offline check of the written copy (copy_check.cpp) ----
    void _check_copy();
    // The verdict for the answer: checked, ready, the problems in plain words.
    Json offline_json() const;
    // The online address of a file the check found missing (a path below the teacher's
    // folder), or "" when it was not beside the page.
    std::string missing_origin(const std::string& path) const;

    // ---- cleanup and output ----
    void _add_css_reference();
    void restore_own_tags();
    void _replace_cdn();
    void cleanup();
    void beautify_html();
    void write_output();

    // ---- state the stages share ----
    const std::string input_path;
    const stdfs::path output_dir;   // where the result ends up
    const stdfs::path write_limit;  // every file written must lie inside it
    const ConvertOptions options;
    std::string html;
    std::string original_url;
    std::vector<std::pair<std::string, std::string>> resources;  // embedded images: name, bytes
    std::vector<std::string> css_blocks;
    std::vector<std::string> js_blocks;
    std::optional<std::string> _js_content;
    const std::string data_dir = "data";
    // The resource stages (downloads and reference rewriting) with their downloaded-address
    // map; made once the page is fetched.
    std::optional<ResourceStages> resource_stages;

    // The folder the stages write into during the run (moved onto output_dir at the end).
    const stdfs::path& work_dir() const { return work_dir_; }
    // Every file the conversion wrote, relative to the output folder ("/" separated): the
    // files directly in it, then those of the data folder, then those deeper down.
    const std::vector<std::string>& written_files() const { return written_; }
    // The output folder as the teacher sees it: relative to the teacher's folder.
    std::string shown_output_dir() const;
    void log(const std::string& line) { log_.line(line); }
    // Throws when a text grew past the size cap.
    void check_size(std::size_t length, const char* what) const;

  private:
    void make_work_dir();
    void move_into_place();
    void _write_html();
    void _write_css();
    void _write_js();
    void _write_images();
    void _print_summary();

    ConvertContext context_;
    ConversionLog& log_;
    stdfs::path work_dir_;
    std::string plain_refusal_;   // the guard refused the plain fetch: no other try helps
    std::string headless_error_;  // why the headless fetch yielded nothing
    std::string plain_page_;      // what the plain fetch got, for when the browser fails
    std::shared_ptr<const RecordedLoads> loads_;  // what the rendered page loaded
    OfflineCheck check_;
    std::vector<std::string> static_outside_;  // outside addresses the page text still names
    std::vector<std::string> written_;
};

// The names the answer lists: files directly in the folder (listing order), then
// "data/<name>" for each file directly in its data folder, then the deeper files among
// written (relative paths the conversion wrote).
std::vector<std::string> output_files(const stdfs::path& output_dir,
                                      const std::vector<std::string>& written = {});

}  // namespace tv::web2local
