/*
 * Finds the files that a page's scripts load at run time and copies them through the session.
 * DynamicDiscovery::run collects quoted paths from the inline scripts, downloads those on the
 * page's host, adds guessed companions of what was stored, and then reads the stored JSON and
 * script files for further names. Paths and addresses travel as pairs from the scans to
 * download_preserving, whose result gives the local names for the next step. The session's record
 * of known addresses keeps later steps from asking again for what it already has.
 */
#include "web2local/resources/dynamic_discovery.hpp"

#include <map>

#include "common/regex.hpp"
#include "common/text.hpp"
#include "web2local/resources/reference_rules.hpp"
#include "web2local/resources/url_ref.hpp"

namespace tv::web2local {

namespace {

// The order matters: scans for wasm folders in script text try only the first kScanCompanions
// names, through hands.binarypb, while guess_companion_files tries the whole list. A name inserted
// near the front pushes another out of the scans.
constexpr const char* kCompanions[] = {"vision_wasm_internal.js",
                                       "vision_wasm_internal.wasm",
                                       "vision_wasm_nosimd_internal.js",
                                       "vision_wasm_nosimd_internal.wasm",
                                       "hands_solution_simd_wasm_bin.js",
                                       "hands_solution_packed_assets_loader.js",
                                       "hands.binarypb",
                                       "hand_landmarker_wasm_internal.js",
                                       "hand_landmarker_wasm_internal.wasm"};
constexpr std::size_t kScanCompanions = 7;
constexpr int kJsPasses = 3;
// Depth starts at 0 and is refused only above this value, so six nested levels are read, 0 to 5.
constexpr int kMaxJsonDepth = 5;
constexpr std::size_t kMinScriptChars = 20;

const Regex& script_text_re() {
    static const Regex re(R"re(<script[^>]*>(.*?)</script>)re", Regex::kCaseless | Regex::kDotAll);
    return re;
}
// The ending must stand directly before the closing quote, so "lib/a.js" matches and
// "lib/a.js?v=2" does not. Spaces and quotes inside the text also rule it out, which keeps a match
// within one string literal.
const Regex& resource_re() {
    static const Regex re(
        R"re(['"]([^'"\s]{1,400}(?:\.js|\.mjs|\.cjs|\.css|\.json|\.bin|\.weights|\.pb|\.wasm|\.data|\.txt|\.xml|\.model|\.h5|\.onnx|\.tflite|\.task|\.binarypb|\.png|\.jpg|\.jpeg|\.gif|\.svg|\.webp|\.woff2?|\.ttf|\.eot|\.otf|\.mp3|\.wav|\.mp4|\.webm|\.ogg|\.glb|\.gltf|\.obj|\.mtl))['"])re",
        Regex::kCaseless);
    return re;
}
// Catches model files without a usual ending, such as "m/group1-shard1of2". These patterns also
// fit ordinary words in code, so run accepts a match only if it contains a slash.
const Regex& extensionless_re() {
    static const Regex re(
        R"re(['"]([^'"\s]{1,300}(?:shard\d+of\d+|model-shard\d+|weights_manifest|_bin|packed_assets|_wasm_bin|_simd_wasm|solution_simd|\.binarypb))['"])re",
        Regex::kCaseless);
    return re;
}
// Needs a leading slash, "./" or "../" and at least one character before "/wasm": "./lib/wasm"
// matches, "./wasm" does not.
const Regex& wasm_folder_re() {
    static const Regex re(R"re(['"](\.?\.?/[^'"\s]{1,200}/wasm)['"])re", Regex::kCaseless);
    return re;
}
const Regex& weights_manifest_re() {
    static const Regex re(R"re(^(.+)-weights_manifest\.json$)re");
    return re;
}

std::string slashes(std::string_view path) {
    return text::replace_all(text::trim(path), "\\", "/");
}

// An empty result means the output root, so callers must test for it before putting a slash
// between folder and name.
std::string folder_of(const std::string& rel) {
    auto slash = rel.rfind('/');
    return slash == std::string::npos ? "" : rel.substr(0, slash);
}

bool has_ending(const std::string& path, std::initializer_list<const char*> ends) {
    for (const char* e : ends)
        if (text::ends_with(path, e)) return true;
    return false;
}

bool absolute_or_inline(std::string_view s) {
    return text::starts_with(s, "http://") || text::starts_with(s, "https://") ||
           text::starts_with(s, "data:") || text::starts_with(s, "blob:");
}

// An ordered set of discovered references (an existing entry keeps its place).
struct RefList {
    DiscoveredRefs items;
    std::set<std::string> paths;
    bool add(const std::string& rel, const std::string& url) {
        if (!paths.insert(rel).second) return false;
        items.emplace_back(rel, url);
        return true;
    }
};

}  // namespace

// Leaves relative paths only. Full addresses, inline data, fragments, sockets and CSS values such
// as "rgb" or "var(" are turned away by their beginning, and texts under three characters by their
// length.
bool is_valid_resource_ref(std::string_view path) {
    if (path.size() < 3) return false;
    for (const char* p : {"data:", "blob:", "#", "http://", "https://", "//", "www.", "ws://",
                          "wss://", "rgb", "hsl", "var("})
        if (text::starts_with(path, p)) return false;
    return true;
}

// Walks objects and arrays recursively and returns each text once, in the order met. Every call
// has its own seen set, so merge passes a nested result through take to drop what the caller
// already holds.
std::vector<std::string> find_json_file_refs(const Json& data, int depth) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    auto take = [&](const std::string& s) {
        if (seen.insert(s).second) out.push_back(s);
    };
    auto merge = [&](const Json& v) {
        for (auto& s : find_json_file_refs(v, depth + 1)) take(s);
    };
    if (depth > kMaxJsonDepth) return out;
    if (data.is_object()) {
        for (auto it = data.begin(); it != data.end(); ++it) {
            std::string key = text::lower(it.key());
            bool path_key = false;
            // A key counts when it contains one of these words in any letter case, so
            // "weightsPath" and "fileName" both do.
            for (const char* k : {"path", "file", "weight", "url", "src", "href"})
                if (key.find(k) != std::string::npos) path_key = true;
            const Json& v = it.value();
            if (path_key && v.is_string()) {
                auto s = v.get<std::string>();
                if (!s.empty() && !absolute_or_inline(s) && text::length(s) < 300) take(s);
            } else if (path_key && v.is_array()) {
                for (const auto& e : v) {
                    if (e.is_string()) {
                        auto s = e.get<std::string>();
                        if (!s.empty() && !absolute_or_inline(s)) take(s);
                    } else if (e.is_object() || e.is_array()) {
                        merge(e);
                    }
                }
            } else if (v.is_array() || v.is_object()) {
                merge(v);
            }
        }
    } else if (data.is_array()) {
        // No key vouches for these strings, so only bare file names pass: from {"labels": ["cat",
        // "x.bin", "a/b.bin"]} only "x.bin" is taken.
        for (const auto& e : data) {
            if (e.is_string()) {
                auto s = e.get<std::string>();
                if (!s.empty() && !absolute_or_inline(s) && text::length(s) < 300 &&
                    s.find('.') != std::string::npos && s.find('/') == std::string::npos)
                    take(s);
            } else if (e.is_object() || e.is_array()) {
                merge(e);
            }
        }
    }
    return out;
}

// Returns an empty string for what cannot be fetched as a file of the page; callers must check for
// it. An address that is already http or https comes back unchanged, whatever its host, so the
// host test is a separate step.
std::string DynamicDiscovery::resolve_to_absolute(const std::string& rel_path,
                                                  const std::string& base_dir) const {
    if (is_http_url(rel_path)) return rel_path;
    if (text::starts_with(rel_path, "data:") || text::starts_with(rel_path, "blob:") ||
        text::starts_with(rel_path, "#") || text::starts_with(rel_path, "//"))
        return "";
    if (has_unsafe_placeholder(rel_path)) return "";
    const std::string& page = session_.original_url();
    // The slash makes base_dir a folder. For a page at /app/index.html, "models" and "a.bin" give
    // /app/models/a.bin; without it "models" would count as a file name and be dropped.
    if (!base_dir.empty())
        return resolve_reference(resolve_reference(page, base_dir + "/"), rel_path);
    return resolve_reference(page, rel_path);
}

// Without a page address nothing counts as the same host, so the scans then collect nothing.
bool DynamicDiscovery::is_same_domain(const std::string& url) const {
    return !session_.original_url().empty() &&
           url_netloc(url) == url_netloc(session_.original_url());
}

DiscoveredRefs DynamicDiscovery::guess_companion_files(const std::string& local_name) const {
    DiscoveredRefs out;
    std::string folder = folder_of(local_name);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is used.
    std::string last = local_name.substr(local_name.rfind('/') + 1);
    auto prefix =
        text::ends_with(local_name, ".json") ? weights_manifest_re().search(last) : std::nullopt;
    auto enter = [&](const std::string& name, const std::string& base) {
        std::string url = resolve_to_absolute(name, base);
        if (url.empty() || session_.known(url)) return;
        out.emplace_back(base.empty() ? name : base + "/" + name, url);
    };
    // The names are guesses, not read from the manifest: "models/face-weights_manifest.json" gives
    // "models/face-shard1" to "models/face-shard5".
    if (prefix) {
        for (int i = 1; i <= 5; ++i)
            enter(std::string(prefix->group(1)) + "-shard" + std::to_string(i), folder);
    }
    // For "lib/wasm/x.js" the companions are looked for in "lib/wasm"; a name that itself ends in
    // "/wasm" is taken as the folder.
    bool in_wasm = local_name.find("/wasm/") != std::string::npos;
    if (in_wasm || text::ends_with(local_name, "/wasm")) {
        std::string base = in_wasm ? folder : local_name;
        for (const char* name : kCompanions) enter(name, base);
    }
    return out;
}

// A file that cannot be read gives empty text, which the script scan skips.
std::string DynamicDiscovery::read_text(const std::string& rel) const {
    auto bytes = session_.output().read(rel);
    return bytes ? text::to_utf8(text::to_u32(*bytes)) : "";
}

DiscoveredRefs DynamicDiscovery::new_companions(const std::string& local_name,
                                                bool same_host_only) const {
    DiscoveredRefs out;
    for (auto& [rel, url] : guess_companion_files(local_name))
        if (!session_.known(url) && (!same_host_only || is_same_domain(url)))
            out.emplace_back(rel, url);
    return out;
}

void DynamicDiscovery::run(const std::string& html) {
    std::string line(40, '=');
    session_.log("\n  " + line);
    session_.log("  [动态资源] 扫描JS代码中的文件引用...");
    session_.log("  " + line);

    RefList found;
    std::vector<std::string> wasm_folders;
    for (const auto& script : script_text_re().find_all(html)) {
        std::string src = text::trim(script.group(1));
        // Script elements that only point to a file have no text of their own and drop out here,
        // as do bodies of up to 20 characters.
        if (text::length(src) <= kMinScriptChars) continue;
        for (const auto& m : resource_re().find_all(src)) {
            std::string path = slashes(m.group(1));
            if (!is_valid_resource_ref(path)) continue;
            std::string url = resolve_to_absolute(path);
            if (!url.empty() && is_same_domain(url)) found.add(path, url);
        }
        for (const auto& m : extensionless_re().find_all(src)) {
            std::string path = slashes(m.group(1));
            if (!is_valid_resource_ref(path) || path.find('/') == std::string::npos) continue;
            std::string url = resolve_to_absolute(path);
            if (!url.empty() && is_same_domain(url)) found.add(path, url);
        }
        for (const auto& m : wasm_folder_re().find_all(src)) {
            std::string folder = slashes(m.group(1));
            std::string url = resolve_to_absolute(folder + "/");
            if (!url.empty() && is_same_domain(url)) wasm_folders.push_back(folder);
        }
    }
    // A folder may be listed several times when scripts repeat it; found.add drops the repeated
    // paths.
    for (const auto& folder : wasm_folders) {
        for (std::size_t i = 0; i < kScanCompanions; ++i) {
            std::string path = folder + "/" + kCompanions[i];
            std::string url = resolve_to_absolute(path);
            if (!url.empty() && is_same_domain(url)) found.add(path, url);
        }
    }
    if (found.items.empty()) {
        session_.log("  [动态资源] 未发现需要下载的动态资源");
        return;
    }
    session_.log("  [动态资源] 发现 " + std::to_string(found.items.size()) + " 个动态资源引用");

    auto stored = session_.download_preserving(found.items);
    std::vector<std::string> json_files, js_files;
    std::size_t count = 0;
    for (const auto& [rel, url] : found.items) {
        // The stored map is keyed by cleaned address, so the lookup must clean the address in the
        // same way or downloaded files would count as missing.
        auto it = stored.find(clean_url(url));
        if (it == stored.end()) continue;
        ++count;
        if (text::ends_with(it->second, ".json")) json_files.push_back(it->second);
        if (has_ending(it->second, {".js", ".mjs", ".cjs"})) js_files.push_back(it->second);
    }
    session_.log("  [动态资源] 成功下载 " + std::to_string(count) + "/" +
                 std::to_string(found.items.size()) + " 个文件");

    // Files in one folder guess the same companions, for example two scripts in "lib/wasm", so
    // addresses are collected once across both lists.
    DiscoveredRefs companions;
    std::set<std::string> companion_urls;
    for (const auto* list : {&json_files, &js_files})
        for (const auto& file : *list)
            for (auto& [rel, url] : new_companions(file, false))
                if (companion_urls.insert(url).second) companions.emplace_back(rel, url);
    std::size_t extra = 0;
    // The result holds address then local name, the reverse of the pairs passed in.
    for (const auto& [url, rel] : session_.download_preserving(companions)) {
        ++extra;
        if (text::ends_with(rel, ".json")) json_files.push_back(rel);
        if (has_ending(rel, {".js", ".mjs", ".cjs"})) js_files.push_back(rel);
    }
    if (extra > 0) session_.log("  [伴生文件] 额外下载 " + std::to_string(extra) + " 个伴生文件");

    // JSON goes first, so files it brings in can already be known when the scripts are scanned.
    // Both lists now include the companions.
    if (!json_files.empty()) resolve_json_dependencies(json_files);
    if (!js_files.empty()) resolve_js_dependencies(js_files);
}

void DynamicDiscovery::resolve_json_dependencies(const std::vector<std::string>& json_files) {
    for (const auto& file : json_files) {
        auto data = json::try_parse(read_text(file));
        if (!data) continue;
        std::string folder = folder_of(file);
        DiscoveredRefs refs;
        for (const auto& ref : find_json_file_refs(*data)) {
            // Names in a JSON file are relative to that file: "group1.bin" in
            // "models/m/model.json" becomes "models/m/group1.bin", which serves as local path and,
            // resolved against the page, as address.
            std::string rel = slashes(folder.empty() ? ref : folder + "/" + ref);
            std::string url = resolve_reference(session_.original_url(), rel);
            if (is_http_url(url) && is_same_domain(url)) refs.emplace_back(rel, url);
        }
        session_.download_preserving(refs);
        // Guessed only after the files named in the JSON were requested, so those the session
        // knows by then are left out. Neither result is read for further names.
        session_.download_preserving(new_companions(file, true));
    }
}

// Works in rounds: each scans the files the previous one brought in, and the list is taken by
// value because it is replaced every time. Known addresses are skipped, so scripts that name each
// other do not go round in circles. Files found in the third round are copied but not scanned.
void DynamicDiscovery::resolve_js_dependencies(std::vector<std::string> js_files) {
    for (int pass = 0; pass < kJsPasses && !js_files.empty(); ++pass) {
        RefList fresh;
        for (const auto& file : js_files) {
            std::string src = read_text(file);
            if (src.empty()) continue;
            std::string dir = folder_of(file);
            for (const auto& m : resource_re().find_all(src)) {
                std::string path = slashes(m.group(1));
                if (!is_valid_resource_ref(path)) continue;
                // References count from the script's own folder, and rel is built from the same
                // folder so that copy and address agree: "data/x.json" in "js/app.js" becomes
                // "js/data/x.json".
                std::string url =
                    dir.empty() ? resolve_to_absolute(path) : resolve_to_absolute(path, dir);
                std::string rel = dir.empty() ? path : dir + "/" + path;
                if (!url.empty() && is_same_domain(url) && !session_.known(clean_url(url)))
                    fresh.add(rel, url);
            }
            for (const auto& m : wasm_folder_re().find_all(src)) {
                std::string folder = slashes(m.group(1));
                for (std::size_t i = 0; i < kScanCompanions; ++i) {
                    std::string path = folder + "/" + kCompanions[i];
                    // Unlike the references above, wasm folders are resolved against the page, so
                    // path has no script folder in front.
                    std::string url = resolve_to_absolute(path);
                    if (!url.empty() && is_same_domain(url) && !session_.known(clean_url(url)))
                        fresh.add(path, url);
                }
            }
        }
        if (fresh.items.empty()) return;
        std::vector<std::string> next;
        for (const auto& [url, rel] : session_.download_preserving(fresh.items)) {
            // JSON files join the next round too, where they are searched as plain text for quoted
            // paths, not parsed.
            if (!has_ending(rel, {".js", ".mjs", ".cjs", ".json"})) continue;
            next.push_back(rel);
            if (text::ends_with(rel, ".json"))
                session_.download_preserving(new_companions(rel, false));
        }
        js_files = std::move(next);
    }
}

}  // namespace tv::web2local
