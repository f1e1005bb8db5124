#pragma once
// Fetching a page that builds itself with scripts: Node.js runs a small script with
// playwright-core, which drives the installed Chromium headless and prints the page's HTML
// as the scripts left it. The browser reaches the network only through a proxy in this
// process that applies the address guard to every connection it is asked to make.
#include <chrono>
#include <filesystem>
#include <string>

#include "web2local/address_guard.hpp"

namespace tv::web2local {

struct HeadlessSettings {
    std::string node = "node";           // found through PATH when not a path
    std::filesystem::path node_modules;  // holds playwright-core (NODE_PATH)
    std::filesystem::path browser;       // the Chromium executable
    std::chrono::seconds timeout{90};    // the whole process tree is killed after it
    std::size_t max_bytes = 20u * 1024u * 1024u;
};

struct HeadlessResult {
    std::string html;   // empty when nothing came
    std::string error;  // why, when empty
};

class HeadlessFetcher {
  public:
    HeadlessFetcher(HeadlessSettings settings, const AddressGuard& guard)
        : settings_(std::move(settings)), guard_(guard) {}
    const HeadlessSettings& settings() const { return settings_; }
    HeadlessResult fetch(const std::string& url) const;

  private:
    HeadlessSettings settings_;
    const AddressGuard& guard_;
};

}  // namespace tv::web2local
