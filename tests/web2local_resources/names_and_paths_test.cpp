// Address resolution, local names and the output folder's refusals: no network.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "web2local/resources/local_names.hpp"
#include "web2local/resources/output_folder.hpp"
#include "web2local/resources/reference_rules.hpp"
#include "web2local/resources/resource_limits.hpp"
#include "web2local/resources/url_ref.hpp"

namespace tv::web2local {
namespace {

TEST(ResolveReference, FollowsTheStandardExamples) {
    const std::string base = "http://a/b/c/d;p?q";
    const std::pair<const char*, const char*> cases[] = {
        {"g", "http://a/b/c/g"},      {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},    {"/g", "http://a/g"},
        {"//g", "http://g"},          {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},  {"#s", "http://a/b/c/d;p?q#s"},
        {"", "http://a/b/c/d;p?q"},   {".", "http://a/b/c/"},
        {"..", "http://a/b/"},        {"../g", "http://a/b/g"},
        {"../../g", "http://a/g"},    {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},       {"g;x=1/../y", "http://a/b/c/y"},
        {"mailto:x@y", "mailto:x@y"}, {"https://cdn.x/a.js", "https://cdn.x/a.js"},
    };
    for (const auto& [ref, want] : cases) EXPECT_EQ(resolve_reference(base, ref), want) << ref;
}

TEST(ResolveResourceRef, SkipsInlineFormsPlaceholdersAndCopies) {
    const std::string page = "https://a.example/app/index.html";
    EXPECT_EQ(resolve_resource_ref("data:image/png;base64,xx", page), "");
    EXPECT_EQ(resolve_resource_ref("blob:https://a/1", page), "");
    EXPECT_EQ(resolve_resource_ref("#top", page), "");
    EXPECT_EQ(resolve_resource_ref("javascript:void(0)", page), "");
    EXPECT_EQ(resolve_resource_ref("https://x/[unsafe-url-removed]", page), "");
    EXPECT_EQ(resolve_resource_ref("data/a_example_x.js", page), "");
    EXPECT_EQ(resolve_resource_ref("js/x.js", page), "https://a.example/app/js/x.js");
    EXPECT_EQ(clean_url("https://a.example/page.html?x=1"), "https://a.example/page.html");
    EXPECT_EQ(clean_url("https://a.example/app.js?v=1"), "https://a.example/app.js?v=1");
}

TEST(LocalNames, KeepOnlySafeCharactersAndNeverCollide) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://cdn.example.com/lib/app.min.js", "cdn_example_com_app.min.js"},
        {"https://fonts.example.org/css?family=X", "fonts_example_org_resource.bin"},
        // The port's ":" would be a drive separator on a copied folder.
        {"http://127.0.0.3:8080/a.css", "127_0_0_3_8080_a.css"},
        // User and password never reach a file name.
        {"https://bob:s3cret@cdn.example.com/x.js", "cdn_example_com_x.js"},
        {"https://c.example/%E5%9B%BE%20a.png", "c_example__E5_9B_BE_20a.png"},
        {"https://c.example/a%2F..%2F..%2Fb.js", "c_example_a_2F.._2F.._2Fb.js"},
        {"https://c.example/", "c_example_resource.bin"},
        {"https://c.example/img/photo", "c_example_resource.bin"},
        {"https://c.example/get?f=x.png", "c_example_resource.png"},
    };
    for (const auto& [url, want] : cases) {
        std::string name = base_local_name(url);
        EXPECT_EQ(name, want) << url;
        EXPECT_EQ(name.find(':'), std::string::npos);
        EXPECT_EQ(name.find("s3cret"), std::string::npos);
        EXPECT_EQ(safe_name_chars(name), name);
    }
    LocalNameBook book;
    EXPECT_EQ(book.claim("https://a.example/js/app.js?v=1"), "a_example_app.js");
    EXPECT_EQ(book.claim("https://a.example/lib/app.js"), "a_example_app_1.js");
    EXPECT_EQ(book.claim("https://a.example/other/app.js"), "a_example_app_2.js");
}

TEST(OutputFolderTest, RefusesEveryPathLeavingTheFolder) {
    std::string pattern = "/tmp/tv_w2l_out_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    std::filesystem::path teacher = std::filesystem::canonical(pattern);
    std::filesystem::create_directories(teacher / "page");
    std::filesystem::create_directories(teacher / "elsewhere");
    std::filesystem::create_directory_symlink(teacher / "elsewhere", teacher / "page" / "link");
    OutputFolder out(teacher / "page");
    const char* refused[] = {
        "../student.json", "/etc/passwd", "a/../../.task.json", "..", "C:/x.js", "a\\..\\..\\x", "",
        "link/x.js",       "a/\x01.js"};
    for (const char* rel : refused) {
        std::string error;
        EXPECT_FALSE(out.write(rel, "x", &error)) << rel;
        EXPECT_FALSE(error.empty()) << rel;
    }
    EXPECT_FALSE(std::filesystem::exists(teacher / "student.json"));
    EXPECT_FALSE(std::filesystem::exists(teacher / "elsewhere" / "x.js"));
    std::string error;
    EXPECT_TRUE(out.write("models/sub/m.json", "{}", &error)) << error;
    EXPECT_TRUE(out.write("./models/x.bin", "b", &error)) << error;
    EXPECT_EQ(out.read("models/sub/m.json").value_or(""), "{}");
    std::filesystem::remove_all(teacher);
}

}  // namespace
}  // namespace tv::web2local

namespace tv::web2local {
namespace {

TEST(ResourceLimitsTest, SettingsOverrideDefaultsAndJunkIsIgnored) {
    ::setenv("TV_WEB2LOCAL_MAX_RESOURCES", "12", 1);
    ::setenv("TV_WEB2LOCAL_MAX_TOTAL_MB", "3", 1);
    ::setenv("TV_WEB2LOCAL_MAX_FILE_MB", "-5", 1);
    ::setenv("TV_WEB2LOCAL_DOWNLOAD_SECONDS", "abc", 1);
    ::setenv("TV_WEB2LOCAL_PARALLEL", "500", 1);
    auto l = ResourceLimits::from_environment();
    for (const char* name :
         {"TV_WEB2LOCAL_MAX_RESOURCES", "TV_WEB2LOCAL_MAX_TOTAL_MB", "TV_WEB2LOCAL_MAX_FILE_MB",
          "TV_WEB2LOCAL_DOWNLOAD_SECONDS", "TV_WEB2LOCAL_PARALLEL"})
        ::unsetenv(name);
    EXPECT_EQ(l.max_resources, 12u);
    EXPECT_EQ(l.max_total_bytes, 3u << 20);
    EXPECT_EQ(l.max_file_bytes, ResourceLimits{}.max_file_bytes);
    EXPECT_EQ(l.deadline, ResourceLimits{}.deadline);
    EXPECT_EQ(l.parallel, 32u);
    EXPECT_EQ(l.css_import_depth, 8u);
}

}  // namespace
}  // namespace tv::web2local
