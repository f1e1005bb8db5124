#pragma once
// A task's records in listing order, held in chunks that later lists share: a poll that
// adds a few records rebuilds only the chunks they fall into, not the whole list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tv::data_platform {

// One record as a listing needs it.
struct CachedRecord {
    std::string name;      // file name, the record's `_filename`
    std::string json;      // the record with `_filename` added, compact
    std::string sort_key;  // `_server_timestamp` when it is text, else ""
    bool student_is_text = false;
    std::string student_id;  // when student_is_text
};

// A record and its place in the folder listing, which orders equal stamps.
struct Placed {
    std::shared_ptr<const CachedRecord> record;
    std::uint64_t seq = 0;
};

// Newest first; equal stamps in listing order.
bool placed_before(const Placed& a, const Placed& b);

class RecordSeq {
  public:
    using value_type = std::shared_ptr<const CachedRecord>;
    struct Chunk {
        std::vector<value_type> records;
        std::vector<std::uint64_t> seqs;
    };

    class const_iterator {
      public:
        const_iterator(const RecordSeq* seq, std::size_t chunk, std::size_t index)
            : seq_(seq), chunk_(chunk), index_(index) {}
        const value_type& operator*() const { return seq_->chunks_[chunk_]->records[index_]; }
        const value_type* operator->() const { return &**this; }
        const_iterator& operator++();
        bool operator==(const const_iterator& o) const {
            return chunk_ == o.chunk_ && index_ == o.index_;
        }

      private:
        const RecordSeq* seq_;
        std::size_t chunk_;
        std::size_t index_;
    };

    // Sorted records (by placed_before) into a list.
    static std::shared_ptr<const RecordSeq> from_sorted(std::vector<Placed> sorted);
    // This list without the records in dropped and with added (sorted by placed_before)
    // merged in. Chunks that neither touches are shared with this list.
    std::shared_ptr<const RecordSeq> merged(const std::vector<const CachedRecord*>& dropped,
                                            std::vector<Placed> added) const;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Walks the chunks: for the first few positions, as a listing's page needs them.
    const value_type& operator[](std::size_t i) const;
    const_iterator begin() const { return {this, 0, 0}; }
    const_iterator end() const { return {this, chunks_.size(), 0}; }
    std::size_t chunk_count() const { return chunks_.size(); }

  private:
    void append_split(std::vector<Placed>& run);

    std::vector<std::shared_ptr<const Chunk>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace tv::data_platform
