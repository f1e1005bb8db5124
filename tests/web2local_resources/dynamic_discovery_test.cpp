// Files the page's scripts load at run time, copied to their relative paths.
#include <gtest/gtest.h>

#include "web2local/resources/dynamic_discovery.hpp"
#include "web2local_resources/stage_fixture.hpp"

namespace tv::testing {
namespace {

// Here copies keep the relative path the script uses, such as models/x.json, and get no host
// prefix, so the script finds them without being changed.
class DynamicStage : public StageFixture {
  protected:
    FakeOrigin site_{"127.0.0.2"};
    FakeOrigin cdn_{"127.0.0.3"};
    std::string page_url() const { return site_.base() + "/app/index.html"; }
    static std::string page(const std::string& script) {
        return "<!DOCTYPE html><html><body><script>" + script + "</script></body></html>";
    }
};

// One script names files in several ways: plain strings, a URL built at run time, a folder only,
// and three addresses that must not be fetched.
TEST_F(DynamicStage, CopiesModelsShardsWasmAndComputedDataPaths) {
    // Shard names have no extension and are found through the "paths" key. They resolve against
    // the manifest's folder, so face-shard1of2 is stored under models/.
    site_.add("/app/models/face-weights_manifest.json", "application/json",
              R"([{"paths":["face-shard1of2","face-shard2of2"],"weights":[{"name":"conv.w"}]}])");
    site_.add("/app/models/face-shard1of2", "application/octet-stream", "S1");
    site_.add("/app/models/face-shard2of2", "application/octet-stream", "S2");
    // Neither the page nor the manifest names this file as such; the stage tries it on its own.
    // Its partner face-shard2 is not served, which gives the 404 line checked below.
    site_.add("/app/models/face-shard1", "application/octet-stream", "guess1");
    // The node name "a.b" looks like a file with an extension, but it must not be requested.
    site_.add("/app/models/model.json", "application/json",
              R"({"modelTopology":{"node":[{"name":"a.b"}]},)"
              R"("weightsManifest":[{"paths":["group1-shard1of1.bin"]}]})");
    site_.add("/app/models/group1-shard1of1.bin", "application/octet-stream", "G1");
    site_.add("/app/data/quiz.json", "application/json", R"({"q":["1+1"]})");
    // The page gives only the folder './lib/wasm', so both file names have to come from the stage
    // or from a file it fetched.
    site_.add("/app/lib/wasm/vision_wasm_internal.js", "text/javascript",
              "var w='vision_wasm_internal.wasm';");
    // The length is passed because the text starts with a zero byte; without it the string would
    // be empty.
    site_.add("/app/lib/wasm/vision_wasm_internal.wasm", "application/wasm",
              std::string("\0asm", 4));
    // From /app/ the import of ../outside/steal.js leads to this path. It and /root/abs.js are
    // served, so a request for either would succeed and be counted.
    site_.add("/outside/steal.js", "text/javascript", "x");
    site_.add("/root/abs.js", "text/javascript", "x");
    cdn_.add("/x.json", "application/json", "{}");
    std::string html = page(
        "const manifest = 'models/face-weights_manifest.json';\n"
        "const model = \"models/model.json\";\n"
        "fetch(new URL('data/quiz.json', location.href)).then(r => r.json());\n"
        "const wasmRoot = './lib/wasm';\n"
        "import('../outside/steal.js');\n"
        "const abs = '/root/abs.js';\n"
        "const cdn = '" +
        cdn_.base() + "/x.json';\n");
    const std::string before = html;

    stages(page_url()).discover_dynamic(html);

    EXPECT_EQ(html, before);  // the page is not rewritten: the copies sit where it looks
    EXPECT_EQ(read("models/face-shard1of2"), "S1");
    EXPECT_EQ(read("models/face-shard2of2"), "S2");
    EXPECT_EQ(read("models/face-shard1"), "guess1");
    EXPECT_EQ(read("models/group1-shard1of1.bin"), "G1");
    EXPECT_EQ(read("data/quiz.json"), R"({"q":["1+1"]})");
    EXPECT_TRUE(exists("lib/wasm/vision_wasm_internal.js"));
    EXPECT_TRUE(exists("lib/wasm/vision_wasm_internal.wasm"));
    // Graph node names of a model are not files.
    EXPECT_EQ(site_.count("/app/models/a.b"), 0u);
    // A full address on another host is not this stage's work, so the CDN sees no request at all.
    EXPECT_TRUE(cdn_.requests().empty());

    // A path climbing out of the output folder, or an absolute one, is refused before any
    // request and never written.
    EXPECT_EQ(site_.count("/outside/steal.js"), 0u);
    EXPECT_EQ(site_.count("/root/abs.js"), 0u);
    EXPECT_FALSE(std::filesystem::exists(teacher_ / "outside"));
    EXPECT_TRUE(logged(
        "  [下载] ⚠️ 路径越出输出文件夹，已拒绝: ../outside/steal.js (路径含 "
        "..)"))
        << log_text();
    EXPECT_TRUE(logged(
        "  [下载] ⚠️ 路径越出输出文件夹，已拒绝: /root/abs.js (绝对路径)"));
    EXPECT_TRUE(logged("  [动态资源] 扫描JS代码中的文件引用..."));
    EXPECT_TRUE(logged("  [下载] ⚠️ HTTP 404: face-shard2"));
    EXPECT_TRUE(logged("  [下载] ✓ models/face-shard1of2 (0.0 KB)"));
    // Calling stages() again gives access to the report of the run above; its two refusals are the
    // climbing path and the absolute one.
    auto& report = stages(page_url()).session().report();
    EXPECT_EQ(report.refused.size(), 2u);
}

// The page names a.js, and each pass then reads the scripts just copied: the three passes add b, c
// and d. Reaching e.js would take a fourth. The bare names resolve against js/, the folder of the
// script that loads them.
TEST_F(DynamicStage, FollowsScriptChainsForThreePasses) {
    site_.add("/app/js/a.js", "text/javascript", "load(\"b.js\");");
    site_.add("/app/js/b.js", "text/javascript", "load(\"c.js\");");
    site_.add("/app/js/c.js", "text/javascript", "load(\"d.js\");");
    site_.add("/app/js/d.js", "text/javascript", "load(\"e.js\");");
    site_.add("/app/js/e.js", "text/javascript", "done()");
    // The script is written out at some length because very short ones are skipped, as the next
    // test shows.
    std::string html = page("window.addEventListener('load', () => boot('js/a.js'));");
    stages(page_url()).discover_dynamic(html);
    for (const char* f : {"js/a.js", "js/b.js", "js/c.js", "js/d.js"}) EXPECT_TRUE(exists(f)) << f;
    EXPECT_FALSE(exists("js/e.js"));
    EXPECT_EQ(site_.count("/app/js/e.js"), 0u);
}

// The inline script has only 14 characters and is passed over although it names a path. The src of
// a script tag is not picked up by this stage either.
TEST_F(DynamicStage, ShortScriptsYieldNothing) {
    std::string html = page("go('a/b.json')") + "<script src=\"x.js\"></script>";
    stages(page_url()).discover_dynamic(html);
    EXPECT_TRUE(logged("  [动态资源] 未发现需要下载的动态资源"));
    EXPECT_TRUE(site_.requests().empty());
}

// Values under "paths" count without an extension. Elsewhere a bare file name is needed: "conv.1"
// under "name", the full address, "dir/b.bin" with its folder and "nodot" are all left out.
TEST(JsonFileRefs, TakesPathKeysAndFileNamesOnly) {
    auto refs = web2local::find_json_file_refs(json::parse(R"({
        "weightsManifest": [{"paths": ["g1-shard1of2", "g1-shard2of2"]}],
        "modelTopology": {"node": [{"name": "conv.1"}]},
        "labelsFile": "labels.txt",
        "src": "https://cdn.example/x.bin",
        "list": ["a.bin", "dir/b.bin", "nodot"]
    })"));
    // Sorting makes the comparison independent of the order found, while a duplicate would still
    // make it fail.
    std::sort(refs.begin(), refs.end());
    EXPECT_EQ(refs,
              (std::vector<std::string>{"a.bin", "g1-shard1of2", "g1-shard2of2", "labels.txt"}));
}

}  // namespace
}  // namespace tv::testing
