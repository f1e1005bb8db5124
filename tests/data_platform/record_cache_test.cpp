// The cache of parsed records: only new or changed files are read again, and whole
// folders are dropped, least recently used first, beyond the budget.
#include "data_platform/record_cache.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "../common/temp_dir.hpp"

namespace tv::data_platform {
namespace {
namespace stdfs = std::filesystem;

void write(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> names(const RecordList& list) {
    std::vector<std::string> out;
    for (const auto& r : *list) out.push_back(r->name);
    return out;
}

TEST(RecordCache, OrderFollowsStampsAndChangesAreSeen) {
    tv::testing::TempDir tmp;
    const auto dir = tmp.path() / "task";
    write(dir / "a.json", R"({"_server_timestamp": "2026-01-01", "student_id": "s"})");
    write(dir / "b.json", R"({"_server_timestamp": "2026-01-03", "_filename": "forged"})");
    write(dir / "c.json", R"({"_server_timestamp": 5})");  // not text: sorts last
    write(dir / "d.json", "[]");
    RecordCache cache(1 << 20);
    auto first = cache.sorted_records(dir);
    ASSERT_EQ(names(first), (std::vector<std::string>{"b.json", "a.json", "c.json"}));
    // A stored `_filename` is replaced in place by the real name.
    EXPECT_EQ((*first)[0]->json, R"({"_server_timestamp":"2026-01-03","_filename":"b.json"})");
    EXPECT_TRUE((*first)[1]->student_is_text);

    // Unchanged folder: the same list object comes back.
    EXPECT_EQ(cache.sorted_records(dir).get(), first.get());

    write(dir / "a.json", R"({"_server_timestamp": "2026-01-09", "student_id": "s"})");
    stdfs::remove(dir / "c.json");
    write(dir / "d.json", R"({"_server_timestamp": "2026-01-02"})");
    EXPECT_EQ(names(cache.sorted_records(dir)),
              (std::vector<std::string>{"a.json", "b.json", "d.json"}));
    stdfs::remove_all(dir);
    EXPECT_TRUE(cache.sorted_records(dir)->empty());
}

TEST(RecordCache, FoldersBeyondTheBudgetAreEvictedOldestFirst) {
    tv::testing::TempDir tmp;
    const std::string big(4000, 'x');
    for (const char* task : {"t1", "t2", "t3"})
        for (int i = 0; i < 3; ++i)
            write(tmp.path() / task / (std::to_string(i) + ".json"), "{\"v\": \"" + big + "\"}");
    RecordCache cache(20000);  // room for about one folder of three 4 KB records
    cache.sorted_records(tmp.path() / "t1");
    cache.sorted_records(tmp.path() / "t2");
    cache.sorted_records(tmp.path() / "t3");
    EXPECT_EQ(cache.cached_folders(), 1u);
    EXPECT_LE(cache.cached_bytes(), 20000u);
    // An evicted folder reads back the same.
    EXPECT_EQ(cache.sorted_records(tmp.path() / "t1")->size(), 3u);
}

std::string stamped(const std::string& stamp, const std::string& extra = "") {
    return R"({"_server_timestamp": ")" + stamp + R"(")" + extra + "}";
}

// Another program rewrites a record in place, same size, and puts its time back: only the
// folder watch can tell.
TEST(RecordCache, InPlaceEditThatHidesItsTracesIsSeenAtOnce) {
    tv::testing::TempDir tmp;
    const auto dir = tmp.path() / "task";
    write(dir / "a.json", stamped("2026-01-01", R"(, "answer": "A")"));
    // Old enough that its time alone would count it as settled.
    ManualClock clock;
    clock.advance(std::chrono::milliseconds(50));
    RecordCache cache(1 << 20, clock);
    if (!cache.watchable(dir))
        GTEST_SKIP() << "this folder is not watched here: it is listed at every poll";
    ASSERT_EQ(cache.sorted_records(dir)->size(), 1u);
    struct stat before {};
    ASSERT_EQ(::stat((dir / "a.json").c_str(), &before), 0);
    write(dir / "a.json", stamped("2026-01-01", R"(, "answer": "B")"));
    const struct utimbuf times { before.st_atime, before.st_mtime };
    ASSERT_EQ(::utime((dir / "a.json").c_str(), &times), 0);
    auto list = cache.sorted_records(dir);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_NE((*list)[0]->json.find(R"("answer":"B")"), std::string::npos) << (*list)[0]->json;
}

// The folder at the path is replaced (the task folder, or one above it, renamed away and
// a new one made): the new folder's records, not the old one's.
TEST(RecordCache, ReplacedFolderIsReadAfresh) {
    tv::testing::TempDir tmp;
    const auto dir = tmp.path() / "teacher" / "task";
    write(dir / "old.json", stamped("2026-01-01"));
    RecordCache cache(1 << 20);
    ASSERT_EQ(names(cache.sorted_records(dir)), std::vector<std::string>{"old.json"});

    stdfs::rename(tmp.path() / "teacher", tmp.path() / "teacher-renamed");
    write(dir / "new.json", stamped("2026-01-02"));
    EXPECT_EQ(names(cache.sorted_records(dir)), std::vector<std::string>{"new.json"});
    // Changes in the renamed folder no longer reach this path's list.
    write(tmp.path() / "teacher-renamed" / "task" / "late.json", stamped("2026-01-03"));
    EXPECT_EQ(names(cache.sorted_records(dir)), std::vector<std::string>{"new.json"});

    stdfs::remove_all(dir);
    EXPECT_TRUE(cache.sorted_records(dir)->empty());
    write(dir / "again.json", stamped("2026-01-04"));
    EXPECT_EQ(names(cache.sorted_records(dir)), std::vector<std::string>{"again.json"});
}

// More changes than the kernel keeps reports of between two polls: the folder is listed
// again in full and nothing is missed.
TEST(RecordCache, LostReportsLeadToAFullListing) {
    long queue = 16384;
    if (std::ifstream f("/proc/sys/fs/inotify/max_queued_events"); f) f >> queue;
    if (queue > 60000) GTEST_SKIP() << "the kernel keeps too many reports to overflow cheaply";
    tv::testing::TempDir tmp;
    const auto dir = tmp.path() / "task";
    write(dir / "first.json", stamped("2026-01-01"));
    RecordCache cache(256 << 20);
    ASSERT_EQ(cache.sorted_records(dir)->size(), 1u);
    // Each write reports create, modify and close.
    const int files = static_cast<int>(queue / 3 + 2000);
    for (int i = 0; i < files; ++i)
        write(dir / ("r" + std::to_string(i) + ".json"), stamped("2026-02-01"));
    stdfs::remove(dir / "first.json");
    auto list = cache.sorted_records(dir);
    EXPECT_EQ(list->size(), static_cast<std::size_t>(files));
    for (const auto& r : *list) EXPECT_NE(r->name, "first.json");
    // And the watch works again afterwards.
    write(dir / "last.json", stamped("2026-03-01"));
    EXPECT_EQ((*cache.sorted_records(dir))[0]->name, "last.json");
}

// Records this process wrote before anybody listed their folder wait for its first
// listing, within a quarter of the budget; the files on disk stay the truth.
TEST(RecordCache, RecordsWrittenBeforeTheFirstListing) {
    tv::testing::TempDir tmp;
    const auto dir = tmp.path() / "task";
    const std::string filler(900, 'x');
    RecordCache cache(640000);  // room for about ten such records to wait
    const auto note = [&](const std::string& name, const std::string& stamp) {
        const std::string text = stamped(stamp, R"(, "f": ")" + filler + "\"");
        write(dir / name, text);
        struct stat st {};
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
        cache.note_written(dir, name, st, json::parse(text));
    };
    for (int i = 0; i < 30; ++i) note("r" + std::to_string(i) + ".json", "2026-01-01");
    EXPECT_GT(cache.pending_bytes(), 0u);
    EXPECT_LE(cache.pending_bytes(), 10000u);
    // One removed, one replaced by another program, before the first listing.
    stdfs::remove(dir / "r0.json");
    stdfs::remove(dir / "r1.json");
    write(dir / "r1.json", stamped("2026-01-02", R"(, "by": "other")"));
    auto list = cache.sorted_records(dir);
    EXPECT_EQ(cache.pending_bytes(), 0u);
    ASSERT_EQ(list->size(), 29u);
    EXPECT_EQ((*list)[0]->json,
              R"({"_server_timestamp":"2026-01-02","by":"other","_filename":"r1.json"})");
    std::set<std::string> listed;
    for (const auto& r : *list) {
        listed.insert(r->name);
        // Taken from the note or read back, a record reads the same.
        std::ifstream in(dir / r->name, std::ios::binary);
        Json on_disk = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
        on_disk["_filename"] = r->name;
        EXPECT_EQ(r->json, json::dump(on_disk, -1)) << r->name;
    }
    EXPECT_EQ(listed.count("r0.json"), 0u);
    EXPECT_EQ(listed.size(), 29u);

    // Once listed, a folder's new records wait for its next poll beyond the small share of
    // folders nobody has listed.
    for (int i = 0; i < 30; ++i) note("again" + std::to_string(i) + ".json", "2026-01-03");
    EXPECT_GT(cache.pending_bytes(), 20000u);
    EXPECT_EQ(cache.sorted_records(dir)->size(), 59u);
    EXPECT_EQ(cache.pending_bytes(), 0u);

    // Waiting records of a folder removed before its listing are not listed.
    const auto gone = tmp.path() / "gone";
    write(gone / "g.json", stamped("2026-01-01"));
    struct stat st {};
    ASSERT_EQ(::stat((gone / "g.json").c_str(), &st), 0);
    cache.note_written(gone, "g.json", st, json::parse(stamped("2026-01-01")));
    stdfs::remove_all(gone);
    EXPECT_TRUE(cache.sorted_records(gone)->empty());
    EXPECT_EQ(cache.pending_bytes(), 0u);
}

// Equal stamps keep the folder's listing order; a record that arrives later with the same
// stamp comes after the ones already there.
TEST(RecordCache, EqualStampsKeepListingOrder) {
    tv::testing::TempDir tmp;
    const auto dir = tmp.path() / "task";
    for (int i = 0; i < 40; ++i)
        write(dir / ("s" + std::to_string(i) + ".json"), stamped("2026-01-01"));
    std::vector<std::string> listing;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string n = e->d_name; n.size() > 5 && n.ends_with(".json"))
                listing.push_back(n);
        ::closedir(d);
    }
    RecordCache cache(1 << 20);
    if (!cache.watchable(dir))
        GTEST_SKIP() << "this folder is not watched here: it is listed at every poll";
    EXPECT_EQ(names(cache.sorted_records(dir)), listing);
    write(dir / "late.json", stamped("2026-01-01"));
    write(dir / "newest.json", stamped("2026-01-02"));
    auto expected = listing;
    expected.insert(expected.begin(), "newest.json");
    expected.push_back("late.json");
    EXPECT_EQ(names(cache.sorted_records(dir)), expected);
}

// Writers (by rename, as careful programs do, and in place) and pollers at once: the last
// poll after the writers stop shows exactly what is on disk.
TEST(RecordCache, PollsDuringWritesEndWithWhatIsOnDisk) {
    tv::testing::TempDir tmp;
    const auto dir = tmp.path() / "task";
    stdfs::create_directories(dir);
    RecordCache cache(64 << 20);
    std::atomic<bool> done{false};
    std::vector<std::thread> pollers;
    for (int p = 0; p < 2; ++p)
        pollers.emplace_back([&] {
            while (!done) cache.sorted_records(dir);
        });
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 300; ++i) {
                const std::string name =
                    "w" + std::to_string(w) + "_" + std::to_string(i) + ".json";
                const std::string stamp = "2026-01-01T00:00:" + std::to_string(10000 + i);
                if (w == 0) {
                    write(dir / ("tmp-" + name + ".part"), stamped(stamp));
                    stdfs::rename(dir / ("tmp-" + name + ".part"), dir / name);
                } else {
                    write(dir / name, stamped(stamp));
                }
                if (i % 10 == 0 && i > 0) {
                    const std::string gone =
                        "w" + std::to_string(w) + "_" + std::to_string(i - 10) + ".json";
                    stdfs::remove(dir / gone);
                }
                if (i % 7 == 0) write(dir / name, stamped(stamp, R"(, "edited": true)"));
            }
        });
    for (auto& t : writers) t.join();
    done = true;
    for (auto& t : pollers) t.join();

    std::set<std::string> on_disk;
    for (const auto& e : stdfs::directory_iterator(dir))
        on_disk.insert(e.path().filename().string());
    auto list = cache.sorted_records(dir);
    std::set<std::string> listed;
    for (const auto& r : *list) {
        listed.insert(r->name);
        const bool edited = r->json.find(R"("edited":true)") != std::string::npos;
        const int i = std::stoi(r->name.substr(r->name.find('_') + 1));
        EXPECT_EQ(edited, i % 7 == 0) << r->name;
    }
    EXPECT_EQ(listed, on_disk);
}

}  // namespace
}  // namespace tv::data_platform
