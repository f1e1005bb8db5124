// The chunked record list: merging added and dropped records gives exactly what sorting
// everything afresh gives.
#include "data_platform/record_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tv::data_platform {
namespace {

// The sequence number also forms the name, so names are unique within a case and comparing two
// name lists compares the exact order. The stamp is drawn modulo stamps, which must therefore be
// positive; adding 10000 keeps the digits at equal width.
Placed make(std::mt19937& rng, std::uint64_t seq, int stamps) {
    auto r = std::make_shared<CachedRecord>();
    r->name = "r" + std::to_string(seq) + ".json";
    // Few distinct stamps, so equal stamps (ordered by seq) are common.
    r->sort_key = "2026-01-01T00:00:" + std::to_string(10000 + rng() % stamps);
    return {r, seq};
}

std::vector<std::string> names(const RecordSeq& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r->name);
    return out;
}

// The reference answer: a full sort by placed_before. The vector is taken by value, so the
// caller's order stays as it was.
std::vector<std::string> names(std::vector<Placed> all) {
    std::sort(all.begin(), all.end(), placed_before);
    std::vector<std::string> out;
    for (const auto& p : all) out.push_back(p.record->name);
    return out;
}

TEST(RecordSeq, MergesLikeAFreshSort) {
    struct Case {
        int start, rounds, add, drop, stamps;
    };
    // The fourth case drains the list: 3000 records less 500 a round are gone after round six, and
    // the last four rounds merge nothing into an empty list. The fifth grows by 500 a round, from
    // 2500 to 17500, while replacing most of its records.
    for (const Case c :
         {Case{0, 5, 10, 0, 3}, Case{5000, 20, 300, 0, 100000}, Case{5000, 20, 300, 40, 50},
          Case{3000, 10, 0, 500, 10}, Case{2500, 30, 2500, 2000, 1000}}) {
        std::mt19937 rng(static_cast<unsigned>(c.start * 31 + c.add));
        std::uint64_t seq = 0;
        std::vector<Placed> all;
        for (int i = 0; i < c.start; ++i) all.push_back(make(rng, ++seq, c.stamps));
        auto sorted = all;
        std::sort(sorted.begin(), sorted.end(), placed_before);
        auto list = RecordSeq::from_sorted(sorted);
        for (int round = 0; round < c.rounds; ++round) {
            std::vector<const CachedRecord*> dropped;
            std::shuffle(all.begin(), all.end(), rng);
            // Without this cap the index below would wrap around once the list has run empty.
            const int drops = std::min<int>(c.drop, static_cast<int>(all.size()));
            for (int i = 0; i < drops; ++i) dropped.push_back(all[all.size() - 1 - i].record.get());
            all.resize(all.size() - static_cast<std::size_t>(drops));
            std::vector<Placed> added;
            for (int i = 0; i < c.add; ++i) added.push_back(make(rng, ++seq, c.stamps));
            all.insert(all.end(), added.begin(), added.end());
            // Only the added records are put in order for the merge; the dropped ones go in as
            // shuffled.
            std::sort(added.begin(), added.end(), placed_before);
            list = list->merged(dropped, added);
            ASSERT_EQ(list->size(), all.size());
            ASSERT_EQ(names(*list), names(all)) << "round " << round;
        }
        // The draining case ends empty, where front() and back() would be undefined.
        if (!all.empty()) {
            EXPECT_EQ((*list)[0]->name, names(all).front());
            EXPECT_EQ((*list)[list->size() - 1]->name, names(all).back());
        }
    }
}

}  // namespace
}  // namespace tv::data_platform
