#pragma once
// The headless browser: Node.js runs a small script with playwright-core, which drives the
// installed Chromium. Two uses:
//  - render a page that builds itself with scripts (its HTML as the scripts left it) and,
//    when asked, record every response the page loads, so the copy can hold them;
//  - check a written copy offline: every request answered from the copy's folder, every
//    other one refused and listed.
// While rendering, the browser reaches the network only through a proxy in this process
// that applies the address guard to every connection; Chromium's own background traffic is
// switched off, and a refusal of a request the page did not make is not the page's failure.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "web2local/address_guard.hpp"
#include "web2local/resources/recorded_loads.hpp"

namespace tv::web2local {

struct HeadlessSettings {
    std::string node = "node";           // found through PATH when not a path
    std::filesystem::path node_modules;  // holds playwright-core (NODE_PATH)
    std::filesystem::path browser;       // the Chromium executable
    std::chrono::seconds timeout{90};    // the whole process tree is killed after it
    std::size_t max_bytes = 20u * 1024u * 1024u;
};

// Bounds of what a render keeps of the page's responses.
struct RecordLimits {
    std::size_t max_files = 400;
    std::size_t max_file_bytes = 50u << 20;
    std::size_t max_total_bytes = 200u << 20;
};

struct HeadlessResult {
    std::string html;       // empty when nothing came
    std::string error;      // why, when empty
    std::string final_url;  // the page's address after redirects
    // What the page loaded (only when recording was asked for).
    std::shared_ptr<const RecordedLoads> loads;
    // Requests of the page that got no answer: address and the browser's reason.
    std::vector<std::pair<std::string, std::string>> failed;
    // Refusals of the guard for requests the page made (a message per host).
    std::vector<std::string> refused;
};

// Where the copy to check lies: the folder served as the teacher's folder, the address
// prefix it is served under ("/我的课件/<teacher>/") and the page's path below it.
struct CopyLocation {
    std::filesystem::path root;
    std::string prefix;
    std::string page;
};

struct OfflineProblem {
    enum class Kind { kOutside, kMissing, kFailed, kScriptError };
    Kind kind = Kind::kMissing;
    std::string address;  // the outside address, or the path below the teacher folder
    std::string detail;   // the browser's reason or the script's message
};

struct OfflineCheck {
    bool ran = false;
    std::string error;  // why it did not run
    std::vector<OfflineProblem> problems;
};

class HeadlessFetcher {
  public:
    HeadlessFetcher(HeadlessSettings settings, const AddressGuard& guard)
        : settings_(std::move(settings)), guard_(guard) {}
    const HeadlessSettings& settings() const { return settings_; }

    // One line naming what is missing (Node.js, playwright-core, Chromium) and how to get
    // it; empty when all three are there.
    std::string missing_tool() const;

    // Renders url; with record, also keeps the responses the page loads.
    HeadlessResult fetch(const std::string& url, const RecordLimits* record = nullptr) const;

    // Opens the copy with the network cut off and lists what could not load.
    OfflineCheck check_copy(const CopyLocation& copy) const;

  private:
    HeadlessSettings settings_;
    const AddressGuard& guard_;
};

}  // namespace tv::web2local
