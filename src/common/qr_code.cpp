/*
 * Has libqrencode build the symbol and copies its modules into a Matrix.
 */
#include "common/qr_code.hpp"

#include <qrencode.h>

#include <memory>
#include <string>

namespace tv::qr {

std::optional<Matrix> encode(std::string_view text) {
    const std::string z(text);  // the encoder wants a terminated string
    // Version 0 lets the library choose the symbol size; the pointer frees the result on each
    // return.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(z.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code) return std::nullopt;
    Matrix m;
    m.size = code->width;
    m.dark.resize(static_cast<std::size_t>(m.size) * static_cast<std::size_t>(m.size));
    // The lowest bit is the colour; the others describe the module's role.
    for (std::size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
    return m;
}

}  // namespace tv::qr
