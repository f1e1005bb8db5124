#pragma once
// Walks the frames of an MP3 the way a decoder finds them, so a test can tell real audio from
// bytes that merely start like it.
#include <optional>
#include <string>

namespace tv::testing {

struct Mp3Info {
    int version = 0;  // 1 (MPEG-1), 2 (MPEG-2) or 25 (MPEG-2.5)
    int layer = 0;
    int sample_rate = 0;
    int bitrate_kbps = 0;  // of the first frame
    int frames = 0;
    double seconds = 0;
    bool whole = false;  // the frames cover the data to its end
};

// nullopt when the data does not start with an MPEG audio frame (an ID3 tag is skipped).
std::optional<Mp3Info> read_mp3(const std::string& data);

}  // namespace tv::testing
