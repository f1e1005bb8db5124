// The served files kept open between requests: every change on disk shows in the next
// answer, whatever the change was, and the refusals keep holding for kept files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "http/thread_slot.hpp"
#include "support/server_fixture.hpp"
#include "workspace/folder_trust.hpp"

namespace tv::core {
namespace {
namespace stdfs = std::filesystem;

void put(const stdfs::path& p, const std::string& content) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

std::string file_body(const http::Response& r) {
    std::string out;
    if (!r.file || !r.file->handle) return out;
    out.resize(r.file->length);
    const ssize_t n =
        ::pread(r.file->handle->fd(), out.data(), out.size(), static_cast<off_t>(r.file->offset));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

class StaticFileCacheTest : public tv::testing::ServerFixture {
  protected:
    http::Response get(const std::string& target, const std::string& if_none_match = "") {
        http::Request req = http::Request::make("GET", target);
        req.remote_addr = "10.0.0.1";
        if (!if_none_match.empty()) req.headers.set("If-None-Match", if_none_match);
        return app_->handle(req);
    }
    stdfs::path courseware() const { return paths_.template_folder() / "teach"; }
};

struct Change {
    const char* name;
    // Changes the folder of one activity (which holds style.css with "v1" at first).
    std::function<void(const stdfs::path& activity)> apply;
    const char* page;  // asked for afterwards, below the teacher's folder
    int status;
    const char* body;  // for 200
};

TEST_F(StaticFileCacheTest, EveryChangeOnDiskShowsInTheNextAnswer) {
    const Change changes[] = {
        {"written in place", [](const stdfs::path& a) { put(a / "style.css", "version two"); },
         "活动/style.css", 200, "version two"},
        {"replaced by rename",
         [](const stdfs::path& a) {
             put(a / "new.tmp", "v2");
             stdfs::rename(a / "new.tmp", a / "style.css");
         },
         "活动/style.css", 200, "v2"},
        {"removed", [](const stdfs::path& a) { stdfs::remove(a / "style.css"); }, "活动/style.css",
         404, ""},
        {"made hidden behind a link",
         [](const stdfs::path& a) {
             stdfs::rename(a, a.parent_path() / ".hidden");
             stdfs::create_directory_symlink(".hidden", a);
         },
         "活动/style.css", 403, ""},
        {"folder renamed above it",
         [](const stdfs::path& a) { stdfs::rename(a, a.parent_path() / "moved"); },
         "活动/style.css", 404, ""},
        {"folder renamed above it, the new name served",
         [](const stdfs::path& a) { stdfs::rename(a, a.parent_path() / "moved"); },
         "moved/style.css", 304, ""},  // the same file, found under its new name
        {"folder renamed and another put in its place",
         [](const stdfs::path& a) {
             stdfs::rename(a, a.parent_path() / "old");
             put(a / "style.css", "fresh");
         },
         "活动/style.css", 200, "fresh"},
        {"teacher folder renamed two levels up",
         [](const stdfs::path& a) {
             const auto teacher = a.parent_path();
             stdfs::rename(teacher, teacher.parent_path() / "gone");
         },
         "活动/style.css", 404, ""},
    };
    int n = 0;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // A teacher folder of its own per change, while the earlier ones stay kept.
        const std::string teacher = "t" + std::to_string(n++);
        const stdfs::path activity = paths_.template_folder() / teacher / "活动";
        put(activity / "style.css", "v1");
        const std::string base = "/我的课件/" + teacher + "/";

        http::Response first = get(base + "活动/style.css");
        ASSERT_EQ(first.status, 200);
        EXPECT_EQ(file_body(first), "v1");
        const std::string etag = first.headers.get_or("ETag");
        // Answered again from what was kept.
        http::Response again = get(base + "活动/style.css", etag);
        EXPECT_EQ(again.status, 304);

        c.apply(activity);
        http::Response after = get(base + c.page, etag);
        EXPECT_EQ(after.status, c.status) << after.body;
        if (c.status == 200) {
            EXPECT_EQ(file_body(after), c.body);
            // The length comes from the file as it is now, not as it was kept.
            EXPECT_EQ(after.body_size(), std::string_view(c.body).size());
        }
    }
}

// The checks on where a path really leads hold for kept files too.
TEST_F(StaticFileCacheTest, RefusalsHoldForKeptFiles) {
    put(courseware() / "student.json", "[]");
    put(courseware() / "活动/list.json", "[1]");
    ASSERT_EQ(get("/我的课件/teach/活动/list.json").status, 200);
    ASSERT_EQ(get("/我的课件/teach/活动/list.json").status, 200);
    // The kept name now leads to the private students file through a link.
    stdfs::remove(courseware() / "活动/list.json");
    stdfs::create_symlink("../student.json", courseware() / "活动/list.json");
    EXPECT_EQ(get("/我的课件/teach/活动/list.json").status, 403);
    EXPECT_EQ(get("/我的课件/teach/活动/list.json").status, 403);
    // And to a dot-folder's page.
    put(courseware() / ".private/a.html", "secret");
    put(courseware() / "pub/a.html", "public");
    ASSERT_EQ(get("/我的课件/teach/pub/a.html").status, 200);
    stdfs::remove_all(courseware() / "pub");
    stdfs::create_directory_symlink(".private", courseware() / "pub");
    EXPECT_EQ(get("/我的课件/teach/pub/a.html").status, 403);
}

// Whether a kept page runs sandboxed is kept with it: a folder's trust mark put or taken
// away anywhere on the page's way shows in the next answer.
TEST_F(StaticFileCacheTest, TrustMarksAboveAKeptPageShowInTheNextAnswer) {
    const auto seal = workspace::TrustSeal::load_or_create(paths_.data_folder());
    ASSERT_TRUE(seal.usable());
    struct Case {
        const char* name;
        const char* folder;  // below the courseware root, where the mark goes
        bool by_rename;      // written beside and renamed over, as the program writes meta
    };
    const Case cases[] = {
        {"the page's own folder", "teach/活动/单元", false},
        {"two levels up, replaced by rename", "teach/活动", true},
        {"the teacher's folder", "teach", false},
    };
    const auto policy = [&](const std::string& target) {
        http::Response r = get(target);
        EXPECT_EQ(r.status, 200);
        return r.headers.get_or("Content-Security-Policy");
    };
    put(courseware() / "活动/单元/index.html", "<p>page</p>");
    const std::string page = "/我的课件/teach/活动/单元/index.html";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(policy(page), "");
        ASSERT_NE(policy(page), "");  // now answered from the kept file
        const stdfs::path meta = paths_.template_folder() / stdfs::u8path(c.folder) / ".task.json";
        const std::string text = Json{{"trusted", seal.seal(c.folder, 0)}}.dump();
        if (c.by_rename) {
            put(meta.parent_path() / "meta.tmp", text);
            stdfs::rename(meta.parent_path() / "meta.tmp", meta);
        } else {
            put(meta, text);
        }
        EXPECT_EQ(policy(page), "");
        EXPECT_EQ(policy(page), "");
        stdfs::remove(meta);
        EXPECT_NE(policy(page), "");
    }
}

// Without a watch, the kept entry is checked against the disk once the period is over:
// within it the old answer may still come, after it never.
TEST(ServedRootRecheck, ChangesShowOncePeriodIsOver) {
    std::string pattern = "/tmp/tv_recheck_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const stdfs::path dir(pattern);
    put(dir / "a/page.html", "v1");
    ManualClock clock;
    http::ServedRoot root(dir, http::PathCacheOptions{
                                   .max_entries = 8,
                                   .recheck = std::chrono::milliseconds(1000),
                                   .watch = false,
                                   .clock = &clock,
                               });
    auto first = root.open("a/page.html");
    ASSERT_TRUE(first);
    EXPECT_EQ(root.open("a/page.html"), first);  // kept

    stdfs::rename(dir / "a", dir / "b");
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(root.open("a/page.html"), first);  // not yet checked again
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(root.open("a/page.html"), nullptr);

    put(dir / "a/page.html", "v1");
    auto second = root.open("a/page.html");
    ASSERT_TRUE(second);
    second->set_memo(true);
    EXPECT_EQ(root.open("a/page.html"), second);
    EXPECT_EQ(second->memo(), std::optional<bool>(true));
    // Checked again and still the same file: the kept entry is renewed, not replaced, and
    // what routes concluded from its surroundings (unwatched here) is worked out again.
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(root.open("a/page.html"), second);
    EXPECT_EQ(second->memo(), std::nullopt);
    stdfs::remove_all(dir);
}

// Each I/O thread keeps its own part of the cache: every part sees a change to a file it
// keeps, each keeps an equal share of the limit, and together they keep no more.
TEST(ServedRootParts, EveryThreadSeesChangesAndThePartsShareTheLimit) {
    std::string pattern = "/tmp/tv_parts_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const stdfs::path dir(pattern);
    for (int i = 0; i < 8; ++i) put(dir / ("f" + std::to_string(i)), "v1");
    const auto on_io_thread = [](std::size_t slot, const std::function<void()>& work) {
        std::thread t([&] {
            http::set_thread_slot(slot);
            work();
        });
        t.join();
    };
    const auto read = [](const std::shared_ptr<http::OpenFile>& f) {
        std::string out(64, '\0');
        const ssize_t n = f ? ::pread(f->fd(), out.data(), out.size(), 0) : -1;
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    };

    // An I/O thread's part and the others' both keep f0; a replacement shows in both.
    http::ServedRoot root(dir, http::PathCacheOptions{.max_entries = 8});
    std::shared_ptr<http::OpenFile> io_first;
    on_io_thread(1, [&] { io_first = root.open("f0"); });
    auto main_first = root.open("f0");
    ASSERT_TRUE(io_first && main_first);
    on_io_thread(1, [&] { EXPECT_EQ(root.open("f0"), io_first); });
    EXPECT_EQ(root.open("f0"), main_first);
    put(dir / "f0.tmp", "v2");
    stdfs::rename(dir / "f0.tmp", dir / "f0");
    on_io_thread(1, [&] { EXPECT_EQ(read(root.open("f0")), "v2"); });
    EXPECT_EQ(read(root.open("f0")), "v2");

    // Two I/O threads with a limit of four: each keeps two, every file is served.
    put(dir / "f0", "v1");
    http::ServedRoot shared(dir, http::PathCacheOptions{.max_entries = 4});
    for (int i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i);
        on_io_thread(1 + i % 2, [&] { EXPECT_EQ(read(shared.open(name)), "v1") << name; });
        EXPECT_LE(shared.kept_files(), 4u) << name;
    }
    EXPECT_EQ(shared.kept_files(), 4u);
    on_io_thread(1, [&] {
        auto f6 = shared.open("f6");
        EXPECT_EQ(shared.open("f6"), f6) << "a part keeps what it served last";
    });
    stdfs::remove_all(dir);
}

}  // namespace
}  // namespace tv::core
