#include "data_platform/record_list.hpp"

#include <algorithm>
#include <unordered_set>

namespace tv::data_platform {
namespace {

// Records per chunk: small enough that rebuilding one is cheap, large enough that a list
// of 50 000 records is a short vector of chunks.
constexpr std::size_t kChunk = 1024;

}  // namespace

bool placed_before(const Placed& a, const Placed& b) {
    if (a.record->sort_key != b.record->sort_key) return a.record->sort_key > b.record->sort_key;
    return a.seq < b.seq;
}

RecordSeq::const_iterator& RecordSeq::const_iterator::operator++() {
    if (++index_ >= seq_->chunks_[chunk_]->records.size()) {
        ++chunk_;
        index_ = 0;
    }
    return *this;
}

const RecordSeq::value_type& RecordSeq::operator[](std::size_t i) const {
    for (const auto& chunk : chunks_) {
        if (i < chunk->records.size()) return chunk->records[i];
        i -= chunk->records.size();
    }
    return chunks_.back()->records.back();  // out of range: callers check size()
}

// Cuts a sorted run into chunks; a run up to twice the chunk size stays one chunk, so a
// chunk that grew by a few records is not split into a tiny one.
void RecordSeq::append_split(std::vector<Placed>& run) {
    std::size_t start = 0;
    while (start < run.size()) {
        const std::size_t left = run.size() - start;
        const std::size_t take = left <= 2 * kChunk ? left : kChunk;
        auto chunk = std::make_shared<Chunk>();
        chunk->records.reserve(take);
        chunk->seqs.reserve(take);
        for (std::size_t i = start; i < start + take; ++i) {
            chunk->records.push_back(std::move(run[i].record));
            chunk->seqs.push_back(run[i].seq);
        }
        size_ += take;
        chunks_.push_back(std::move(chunk));
        start += take;
    }
}

std::shared_ptr<const RecordSeq> RecordSeq::from_sorted(std::vector<Placed> sorted) {
    auto out = std::make_shared<RecordSeq>();
    out->append_split(sorted);
    return out;
}

std::shared_ptr<const RecordSeq> RecordSeq::merged(const std::vector<const CachedRecord*>& dropped,
                                                   std::vector<Placed> added) const {
    const std::unordered_set<const CachedRecord*> gone(dropped.begin(), dropped.end());
    auto out = std::make_shared<RecordSeq>();
    std::size_t next = 0;  // the first added record not placed yet
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
        const Chunk& chunk = *chunks_[c];
        // Added records that sort before this chunk's last record belong in it; the last
        // chunk takes the rest.
        std::size_t stop = added.size();
        if (c + 1 < chunks_.size()) {
            const Placed tail{chunk.records.back(), chunk.seqs.back()};
            stop = next;
            while (stop < added.size() && placed_before(added[stop], tail)) ++stop;
        }
        bool touched = stop > next;
        if (!touched && !gone.empty())
            for (const auto& r : chunk.records)
                if (gone.count(r.get())) {
                    touched = true;
                    break;
                }
        if (!touched) {
            out->chunks_.push_back(chunks_[c]);
            out->size_ += chunk.records.size();
            continue;
        }
        std::vector<Placed> run;
        run.reserve(chunk.records.size() + (stop - next));
        for (std::size_t i = 0; i < chunk.records.size(); ++i) {
            if (!gone.empty() && gone.count(chunk.records[i].get())) continue;
            while (next < stop && placed_before(added[next], {chunk.records[i], chunk.seqs[i]}))
                run.push_back(std::move(added[next++]));
            run.push_back({chunk.records[i], chunk.seqs[i]});
        }
        while (next < stop) run.push_back(std::move(added[next++]));
        out->append_split(run);
    }
    if (chunks_.empty()) {
        std::vector<Placed> run(std::make_move_iterator(added.begin() + next),
                                std::make_move_iterator(added.end()));
        out->append_split(run);
    }
    return out;
}

}  // namespace tv::data_platform
