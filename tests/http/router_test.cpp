// The router on its own: pattern kinds, precedence, captured values, methods and the index
// by first segment, each row a path against one fixed set of routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "http/router.hpp"

namespace tv::http {
namespace {

Handler named(std::string name) {
    return [name](Request&) { return Response::text(name); };
}

// The route chosen, by the text its handler answers; "" when none.
std::string chosen(const RouteMatch& m) {
    if (!m.route) return "";
    Request req;
    return m.route->handler(req).body;
}

class RouterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        router.add({"GET"}, "/<path:filename>", named("catch-all"));
        router.add({"GET"}, "/我的课件/<path:rest>", named("courseware"));
        router.add({"GET"}, "/api/files/<name>", named("file-var"));
        router.add({"GET"}, "/api/files/list", named("file-list"));
        router.add({"GET", "POST"}, "/api/files/<name>/meta", named("file-meta"));
        router.add({"GET"}, "/data/teacher_<who>", named("teacher-prefix"));
        router.add({"GET"}, "/data/<any>", named("data-var"));
        router.add({"DELETE"}, "/api/files/<name>", named("file-delete"));
        router.add({"PUT"}, "/api/tasks/<path:task>", named("task-put"));
        router.add({"GET"}, "/", named("root"));
        router.add({"GET"}, "/api/first", named("first"));
        router.add({"GET"}, "/api/first", named("second"));
    }
    Router router;
};

TEST_F(RouterTest, ChoosesTheMostSpecificRouteAndCapturesItsVariables) {
    struct Row {
        const char* method;
        const char* path;
        const char* route;
        std::map<std::string, std::string> params;
    };
    const std::vector<Row> rows = {
        {"GET", "/api/files/list", "file-list", {}},
        {"GET", "/api/files/a.txt", "file-var", {{"name", "a.txt"}}},
        {"GET", "/api/files/课件.html", "file-var", {{"name", "课件.html"}}},
        {"GET", "/api/files/a/meta", "file-meta", {{"name", "a"}}},
        {"POST", "/api/files/a/meta", "file-meta", {{"name", "a"}}},
        {"DELETE", "/api/files/a", "file-delete", {{"name", "a"}}},
        // A fixed prefix in a segment wins over a plain variable; the prefix alone is no match.
        {"GET", "/data/teacher_li", "teacher-prefix", {{"who", "li"}}},
        {"GET", "/data/teacher_", "data-var", {{"any", "teacher_"}}},
        {"GET", "/data/student_li", "data-var", {{"any", "student_li"}}},
        // The rest of the path keeps its slashes, and the catch-all loses to every other route.
        {"GET", "/我的课件/li/unit 1/index.html", "courseware", {{"rest", "li/unit 1/index.html"}}},
        {"GET", "/我的课件/li/", "courseware", {{"rest", "li/"}}},
        {"GET", "/css/site.css", "catch-all", {{"filename", "css/site.css"}}},
        {"GET", "/api/files/a/b/c", "catch-all", {{"filename", "api/files/a/b/c"}}},
        {"PUT", "/api/tasks/unit/1", "task-put", {{"task", "unit/1"}}},
        {"GET", "/", "root", {}},
        // HEAD is served by GET routes; of two equal routes the first added wins.
        {"HEAD", "/api/files/list", "file-list", {}},
        {"GET", "/api/first", "first", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.path);
        const RouteMatch m = router.match(row.method, row.path);
        EXPECT_TRUE(m.path_matched);
        EXPECT_EQ(chosen(m), row.route);
        EXPECT_EQ(m.params, row.params);
    }
}

TEST_F(RouterTest, EmptySegmentsAndUnknownPathsMatchNothingButTheirOwnRoutes) {
    struct Row {
        const char* path;
        const char* route;  // "" = no route
    };
    const std::vector<Row> rows = {
        // A variable never takes an empty segment; a trailing slash is a segment of its own.
        {"/api/files/", "catch-all"},
        {"/api/files//meta", "catch-all"},
        {"/我的课件/", "catch-all"},
        {"/api/files/list/", "catch-all"},
        // The catch-all needs something after the slash itself.
        {"//", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(chosen(router.match("GET", row.path)), row.route);
    }
}

TEST_F(RouterTest, AWrongMethodStillReportsThePathAndTheMethodsItAllows) {
    struct Row {
        const char* method;
        const char* path;
        bool path_matched;
        std::vector<std::string> allowed;
    };
    const std::vector<Row> rows = {
        // The variable route's DELETE takes "list" as a name too.
        {"POST", "/api/files/list", true, {"GET", "DELETE"}},
        // Every route of the path counts, also the less specific ones.
        {"PUT", "/api/files/a", true, {"GET", "DELETE"}},
        {"DELETE", "/api/files/a/meta", true, {"GET", "POST"}},
        {"GET", "/api/tasks/x", true, {"PUT", "GET"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.path);
        const RouteMatch m = router.match(row.method, row.path);
        EXPECT_EQ(m.path_matched, row.path_matched);
        auto allowed = m.allowed;
        auto want = row.allowed;
        std::sort(allowed.begin(), allowed.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(allowed, want);
    }
    // The /api/tasks path also matches the catch-all, whose GET is then the route chosen.
    EXPECT_EQ(chosen(router.match("GET", "/api/tasks/x")), "catch-all");
    EXPECT_EQ(chosen(router.match("PUT", "/api/files/a")), "");
}

TEST(RouterEmpty, NoRoutesMatchNothing) {
    Router router;
    const RouteMatch m = router.match("GET", "/anything");
    EXPECT_EQ(m.route, nullptr);
    EXPECT_FALSE(m.path_matched);
    EXPECT_TRUE(m.allowed.empty());
}

}  // namespace
}  // namespace tv::http
