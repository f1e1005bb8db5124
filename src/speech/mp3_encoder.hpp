#pragma once
// 16-bit mono PCM to MP3 with LAME, fed piece by piece as the voice is rendered, so a long
// text never holds all of its raw samples in memory.
#include <memory>
#include <string>

namespace tv::speech {

class Mp3Encoder {
  public:
    // Constant 48 kbit/s, enough for a voice; the sample rate is the renderer's.
    explicit Mp3Encoder(int sample_rate, int kbps = 48);
    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    // Encodes samples; false (with error()) when LAME refuses.
    bool add(const short* samples, int count);
    // Flushes the last frames and hands over the whole MP3.
    std::string finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool ok_ = false;
    std::string error_;
    std::string out_;
};

}  // namespace tv::speech
