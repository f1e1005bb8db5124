// QR symbols of access addresses: the structure a scanner looks for, and the size limit.
#include <gtest/gtest.h>

#include <string>

#include "common/qr_code.hpp"

namespace tv::qr {
namespace {

// A finder pattern: dark 7x7 ring, light ring inside, dark 3x3 centre.
bool finder_at(const Matrix& m, int x0, int y0) {
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            const int ring = std::min(std::min(x, 6 - x), std::min(y, 6 - y));
            const bool want_dark = ring != 1;
            if (m.at(x0 + x, y0 + y) != want_dark) return false;
        }
    }
    return true;
}

TEST(QrCode, AddressGivesAScannableSymbol) {
    for (const std::string text : {"http://192.168.1.20", "http://192.168.100.200:8080",
                                   "https://10.0.0.7:8443/我的课件/teach/"}) {
        SCOPED_TRACE(text);
        auto m = encode(text);
        ASSERT_TRUE(m.has_value());
        ASSERT_GE(m->size, 21);
        EXPECT_EQ((m->size - 21) % 4, 0) << "sizes go 21, 25, 29, ...";
        ASSERT_EQ(m->dark.size(), static_cast<std::size_t>(m->size * m->size));
        const int far = m->size - 7;
        EXPECT_TRUE(finder_at(*m, 0, 0));
        EXPECT_TRUE(finder_at(*m, far, 0));
        EXPECT_TRUE(finder_at(*m, 0, far));
        EXPECT_FALSE(finder_at(*m, far, far));
        // Timing patterns between the finders alternate, starting dark.
        for (int i = 8; i < far - 1; ++i) {
            EXPECT_EQ(m->at(i, 6), i % 2 == 0) << "row 6, column " << i;
            EXPECT_EQ(m->at(6, i), i % 2 == 0) << "column 6, row " << i;
        }
    }
    EXPECT_NE(encode("http://10.0.0.1")->dark, encode("http://10.0.0.2")->dark);
}

TEST(QrCode, TextBeyondTheLargestSymbolIsRefused) {
    EXPECT_FALSE(encode(std::string(3000, 'a')).has_value());
    EXPECT_TRUE(encode(std::string(2000, 'a')).has_value());
}

}  // namespace
}  // namespace tv::qr
