#pragma once
// The log of one conversion: every line is printed (and so reaches the log file) and kept
// in the conversion's own list, so concurrent conversions never mix their lines. A
// listener sees each line as it is written (the page shows the log while it runs).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tv::web2local {

class ConversionLog {
  public:
    using Listener = std::function<void(const std::vector<std::string>& lines)>;
    explicit ConversionLog(Listener listener = {}) : listener_(std::move(listener)) {}

    // web2local_log: prints the line and appends it to this conversion's lines.
    void line(const std::string& text);
    std::vector<std::string> lines() const;

  private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    Listener listener_;
};

// A size in KB with one decimal, as the log lines show it.
std::string kb(std::size_t length);

}  // namespace tv::web2local
