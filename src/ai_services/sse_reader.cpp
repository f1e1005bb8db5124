/*
 * Splits incoming bytes into lines and gathers their data fields into events; the state is kept
 * between feed calls, so a chunk may end anywhere, even between "\r" and "\n".
 */
#include "ai_services/sse_reader.hpp"

namespace tv::ai_services {

void SseReader::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n') continue;
        }
        if (c == '\r' || c == '\n') {
            after_cr_ = c == '\r';
            line(pending_);
            pending_.clear();
        } else {
            pending_ += c;
        }
    }
}

void SseReader::line(std::string_view l) {
    if (l.empty()) {
        // The view points into data_, which is cleared right after, so the callback must copy what
        // it keeps.
        if (has_data_) on_event_(data_);
        data_.clear();
        has_data_ = false;
        return;
    }
    if (l.front() == ':') return;
    const std::size_t colon = l.find(':');
    const std::string_view field = l.substr(0, colon);
    if (field != "data") return;
    std::string_view value = colon == std::string_view::npos ? "" : l.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (has_data_) data_ += '\n';
    data_ += value;
    has_data_ = true;
}

}  // namespace tv::ai_services
