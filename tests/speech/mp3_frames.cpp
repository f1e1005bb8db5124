/*
 * Walks MP3 data by frame headers, going from one header to the next by the frame length computed
 * from it. read_mp3 skips an ID3 tag, takes the stream's properties from the first header, then
 * lets header_at judge each following position until it returns nullopt or the sample rate
 * changes. Only headers are examined; the audio between them is not decoded.
 */
#include "mp3_frames.hpp"

#include <cstdint>

namespace tv::testing {
namespace {

struct Header {
    int version, layer, bitrate, sample_rate, length, samples;
};

std::optional<Header> header_at(const std::string& d, std::size_t at) {
    if (at + 4 > d.size()) return std::nullopt;
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(d[at + i]); };
    if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) return std::nullopt;
    const int version_bits = (b(1) >> 3) & 3;
    const int layer_bits = (b(1) >> 1) & 3;
    if (version_bits == 1 || layer_bits != 1) return std::nullopt;  // reserved / not layer III
    const int version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 25;
    const int bitrate_index = b(2) >> 4;
    const int rate_index = (b(2) >> 2) & 3;
    const int padding = (b(2) >> 1) & 1;
    if (bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return std::nullopt;
    static const int kV1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kV2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int kRates[3][3] = {
        {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    Header h{};
    h.version = version;
    h.layer = 3;
    h.bitrate = version == 1 ? kV1[bitrate_index] : kV2[bitrate_index];
    h.sample_rate = kRates[version == 1 ? 0 : version == 2 ? 1 : 2][rate_index];
    h.samples = version == 1 ? 1152 : 576;
    // Bytes in the frame, header included. MPEG-2 at 48 kbps and 22050 Hz gives 72 * 48000 / 22050
    // = 156 by integer division, or 157 with padding.
    h.length = (version == 1 ? 144 : 72) * h.bitrate * 1000 / h.sample_rate + padding;
    return h;
}

}  // namespace

std::optional<Mp3Info> read_mp3(const std::string& d) {
    std::size_t at = 0;
    if (d.size() >= 10 && d.compare(0, 3, "ID3") == 0) {
        // The tag size holds seven bits per byte, so 00 00 02 01 means 257. It leaves out the
        // ten-byte tag header, which is added here.
        const auto s = [&](int i) { return static_cast<std::size_t>(d[6 + i] & 0x7F); };
        at = 10 + ((s(0) << 21) | (s(1) << 14) | (s(2) << 7) | s(3));
    }
    auto first = header_at(d, at);
    if (!first) return std::nullopt;
    Mp3Info info;
    info.version = first->version;
    info.layer = first->layer;
    info.sample_rate = first->sample_rate;
    info.bitrate_kbps = first->bitrate;
    while (auto h = header_at(d, at)) {
        if (h->sample_rate != info.sample_rate) break;
        ++info.frames;
        info.seconds += static_cast<double>(h->samples) / h->sample_rate;
        at += static_cast<std::size_t>(h->length);
    }
    // A last frame cut short puts at beyond the end, and trailing bytes that are no frame leave it
    // before the end; both give false.
    info.whole = at == d.size();
    return info;
}

}  // namespace tv::testing
