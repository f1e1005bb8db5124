#pragma once
// QR codes of short texts (access addresses), drawn by whoever shows them.
#include <optional>
#include <string_view>
#include <vector>

namespace tv::qr {

// The modules of one QR symbol, row by row, without the quiet zone.
struct Matrix {
    int size = 0;  // modules per side
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

// The quiet zone the standard asks for around a symbol, in modules.
inline constexpr int kQuietZone = 4;

// Encodes text (UTF-8, byte mode, error correction level M); nullopt when it does not fit.
std::optional<Matrix> encode(std::string_view text);

}  // namespace tv::qr
