// The cache of parsed records: only new or changed files are read again, and whole
// folders are dropped, least recently used first, beyond the budget.
#include "data_platform/record_cache.hpp"

#include <gtest/gtest.h>

#include <fstream>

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

}  // namespace
}  // namespace tv::data_platform
