#pragma once
// Server-sent events as a streaming chat answer sends them: bytes in, the data of each
// complete event out. Lines end with "\r\n", "\n" or "\r"; "data:" lines of one event are
// joined with "\n"; comments (":") and other fields are skipped; an empty line ends an event.
#include <functional>
#include <string>
#include <string_view>

namespace tv::ai_services {

class SseReader {
  public:
    using OnEvent = std::function<void(std::string_view data)>;
    explicit SseReader(OnEvent on_event) : on_event_(std::move(on_event)) {}

    void feed(std::string_view bytes);
    // The stream ended: an event without its closing empty line is dropped, as the format says.
    void finish() { pending_.clear(); }

  private:
    void line(std::string_view l);

    OnEvent on_event_;
    std::string pending_;  // an unfinished line
    std::string data_;     // data of the event being read
    bool has_data_ = false;
    bool after_cr_ = false;  // the last byte was "\r": a "\n" next belongs to it
};

}  // namespace tv::ai_services
