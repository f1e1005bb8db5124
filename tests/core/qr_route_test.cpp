// The QR code picture the pages show for a page's address: it must scan back to exactly
// the address (checked with zbarimg when it is installed), and refusals are JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/json.hpp"
#include "common/temp_dir.hpp"
#include "core/qr_route.hpp"
#include "http/app.hpp"

namespace tv::core {
namespace {

// Requests go straight to an http::App, with no socket in between. The round-trip tests
// percent-encode their text into the query, write the returned PNG to a temporary file and let
// zbarimg decode it, so the text sent is compared with what a scanner reads. Without that tool
// they are skipped after their checks on the response. The last test calls qr_png directly and
// measures the picture in pixels.
http::Response get(const http::App& app, const std::string& target) {
    http::Request req = http::Request::make("GET", target);
    req.remote_addr = "10.0.0.1";
    return app.handle(req);
}

// A '%' is escaped too, so an address that is already encoded survives one decoding by the route:
// "%E6" is sent as "%25E6" and arrives as "%E6".
std::string percent_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // With a signed char, UTF-8 bytes from 0x80 up would be negative, which isalnum does not
    // accept and which would index outside hex.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool have_zbarimg() {
    return std::system("command -v zbarimg >/dev/null 2>&1") == 0;
}

// If zbarimg cannot run or finds no code, the result is empty and the caller's comparison fails.
// Trailing line ends are trimmed because the tool adds one.
std::string scan(const std::string& png) {
    tv::testing::TempDir dir;
    const auto file = dir.path() / "code.png";
    // The unnamed stream is destroyed at the end of this statement, so the picture is flushed and
    // closed before zbarimg opens it.
    std::ofstream(file, std::ios::binary) << png;
    std::string out;
    if (FILE* p = ::popen(("zbarimg --raw -q '" + file.string() + "'").c_str(), "r")) {
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class QrRouteTest : public ::testing::Test {
  protected:
    void SetUp() override { register_qr_route(app_); }
    http::App app_{"qr test secret"};
};

TEST_F(QrRouteTest, AnAddressWithChineseSegmentsScansBackUnchanged) {
    const std::string address =
        "http://192.168.1.20:8080/%E6%88%91%E7%9A%84%E8%AF%BE%E4%BB%B6/teach/"
        "%E7%AC%AC%E4%B8%80%E5%8D%95%E5%85%83/index.html";
    const auto r = get(app_, "/api/qr-code?text=" + percent_encode(address));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get_or("Content-Type"), "image/png");
    ASSERT_GT(r.body.size(), 8u);
    EXPECT_EQ(r.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    if (!have_zbarimg()) GTEST_SKIP() << "zbarimg is not installed";
    EXPECT_EQ(scan(r.body), address);
}

TEST_F(QrRouteTest, RawUtf8TextScansBackUnchanged) {
    const std::string text = "学生请扫码：第一单元";
    const auto r = get(app_, "/api/qr-code?text=" + percent_encode(text));
    ASSERT_EQ(r.status, 200);
    if (!have_zbarimg()) GTEST_SKIP() << "zbarimg is not installed";
    EXPECT_EQ(scan(r.body), text);
}

TEST_F(QrRouteTest, MissingOrOversizedTextIsRefusedWithAMessage) {
    auto r = get(app_, "/api/qr-code");
    EXPECT_EQ(r.status, 400);
    auto body = json::try_parse(r.body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["success"], false);
    EXPECT_EQ((*body)["message"], "缺少 text 参数");

    // The largest QR code holds 2953 bytes, and lower-case letters need byte mode, so 3000 of them
    // cannot fit.
    r = get(app_, "/api/qr-code?text=" + std::string(3000, 'a'));
    EXPECT_EQ(r.status, 400);
    body = json::try_parse(r.body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["message"], "内容过长，无法生成二维码");
}

TEST_F(QrRouteTest, ModulesAreWholePixelsWithTheQuietZone) {
    // A picture a tablet camera can read: square, a multiple of the module size, white border.
    const auto png = qr_png("http://10.0.0.2/x.html", 8);
    ASSERT_TRUE(png);
    // Width and height from the IHDR chunk.
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>((*png)[at]) << 24) |
               (static_cast<unsigned char>((*png)[at + 1]) << 16) |
               (static_cast<unsigned char>((*png)[at + 2]) << 8) |
               static_cast<unsigned char>((*png)[at + 3]);
    };
    // The 8-byte signature, the chunk length and the chunk type come first, so width starts at
    // byte 16 and height at 20. A width of 264 is stored as 0, 0, 1, 8, which gives 256 + 8.
    const auto w = be32(16), h = be32(20);
    EXPECT_EQ(w, h);
    EXPECT_EQ(w % 8, 0u);
    // Version 2 (25 modules) for this short address, plus 4 modules of quiet zone each side.
    EXPECT_EQ(w, (25u + 8u) * 8u);
}

}  // namespace
}  // namespace tv::core
