#pragma once
// Files a page's scripts load at run time (data files, model descriptions and their weight
// shards, WebAssembly modules and their loaders): found as quoted relative paths in the
// inline scripts, copied from the page's own host to the same relative paths below the
// output folder, and followed through what those files name in turn.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "web2local/resources/resource_session.hpp"

namespace tv::web2local {

// Relative path → address, in discovery order.
using DiscoveredRefs = std::vector<std::pair<std::string, std::string>>;

bool is_valid_resource_ref(std::string_view path);

// Texts under path-like keys of a parsed JSON file (depth starts at 0).
std::vector<std::string> find_json_file_refs(const Json& data, int depth = 0);

class DynamicDiscovery {
  public:
    explicit DynamicDiscovery(ResourceSession& session) : session_(session) {}

    // The stage: scans the document's inline scripts and copies what they load.
    void run(const std::string& html);

    std::string resolve_to_absolute(const std::string& rel_path,
                                    const std::string& base_dir = "") const;
    bool is_same_domain(const std::string& url) const;
    // Guessed weight shards of a weights manifest and companions of a wasm folder.
    DiscoveredRefs guess_companion_files(const std::string& local_name) const;

  private:
    void resolve_json_dependencies(const std::vector<std::string>& json_files);
    void resolve_js_dependencies(std::vector<std::string> js_files);
    std::string read_text(const std::string& rel) const;
    // Companions of a stored file not copied yet (same host only when asked).
    DiscoveredRefs new_companions(const std::string& local_name, bool same_host_only) const;

    ResourceSession& session_;
};

}  // namespace tv::web2local
