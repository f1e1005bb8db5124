// What a spooled upload is handed on with, and how the request reads it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "http/request.hpp"
#include "http/spool_file.hpp"
#include "http/spool_head.hpp"
#include "http/spool_registry.hpp"

namespace tv::http {
namespace {

TEST(SpoolHead, KeepsTheRequestLineAndHeadersButTheBodyFraming) {
    struct Case {
        const char* name;
        std::string head;
        // Holds only the lines that survive. The lines added for the spooled body are appended in
        // the comparison below.
        std::string expected;
    };
    // Header names are matched whatever their case. Dropping a folded header must take its
    // continuation line too, or " chunked" would be left behind as a continuation of the line
    // before it.
    const Case cases[] = {
        {"by length",
         "POST /api/submit HTTP/1.1\r\nHost: a\r\ncontent-length: 99\r\nCookie: x=1\r\n\r\n",
         "POST /api/submit HTTP/1.1\r\nHost: a\r\nCookie: x=1\r\n"},
        {"chunked, folded, forged token",
         "POST /u HTTP/1.1\r\nTransfer-Encoding: gzip,\r\n chunked\r\nX-TV-SPOOLED-BODY: f\r\n"
         "Content-Type: multipart/form-data; boundary=B\r\n\r\n",
         "POST /u HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\n"},
        {"bare line feeds", "POST / HTTP/1.1\nContent-Length: 5\nHost: b\n\n",
         "POST / HTTP/1.1\nHost: b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The length becomes 0 because the body no longer follows the head. Added lines end in
        // CRLF even when the kept ones end in a bare LF, so the third case mixes both.
        EXPECT_EQ(spooled_head(c.head, "tok"),
                  c.expected + "Content-Length: 0\r\nX-Tv-Spooled-Body: tok\r\n\r\n");
    }
    // Handed on with its own body, a request loses only a forged token.
    EXPECT_EQ(
        rewrite_head("GET / HTTP/1.1\r\nx-tv-spooled-body: f\r\nContent-Length: 3\r\n\r\n", false),
        "GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\n");
}

// Gives each test a fresh folder of its own, so a check that the folder is empty sees nothing from
// another test.
class SpoolFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp() writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/tv-spool-XXXXXX";
        ASSERT_TRUE(::mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(SpoolFolder, StartEmptiesTheFolderAndFilesHaveNoName) {
    // A nested folder and a file with content are left behind, so removing only files or only
    // empty folders would not be enough.
    std::filesystem::create_directories(dir_ / "old" / "deeper");
    { std::ofstream(dir_ / "upload-abc") << "left"; }
    prepare_spool_folder(dir_);
    EXPECT_TRUE(std::filesystem::is_empty(dir_));

    auto file = SpoolFile::create(dir_);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("hello ", 6));
    ASSERT_TRUE(file->write("world", 5));
    // The size adds up over the writes: 6 + 5 = 11.
    EXPECT_EQ(file->size(), 11u);
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "a spool file has a name";
    // A missing folder is not created on demand; create() reports failure instead.
    EXPECT_FALSE(SpoolFile::create(dir_ / "missing"));
}

// Follows one body through its whole path: written to a spool file, registered under a token,
// claimed once, mapped, and parsed by a request.
TEST_F(SpoolFolder, TokenIsGoodOnceAndTheMappedBodyOutlivesTheFile) {
    auto file = SpoolFile::create(dir_);
    ASSERT_TRUE(file);
    const std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.txt\"\r\n\r\n"
        "file bytes\r\n--B--\r\n";
    ASSERT_TRUE(file->write(body.data(), body.size()));

    const std::string token = SpoolRegistry::put(std::move(file));
    EXPECT_GE(token.size(), 32u);
    // This second entry exists only to compare tokens and is dropped right away, so it does not
    // stay in the registry.
    const std::string second = SpoolRegistry::put(SpoolFile::create(dir_));
    EXPECT_NE(second, token) << "tokens repeat";
    SpoolRegistry::drop(second);
    EXPECT_FALSE(SpoolRegistry::claim("not-a-token"));
    auto claimed = SpoolRegistry::claim(token);
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(SpoolRegistry::claim(token)) << "a token was good twice";

    Request req = Request::make("POST", "/upload");
    req.headers.set("Content-Type", "multipart/form-data; boundary=B");
    req.set_body_file(MappedFile::map(*claimed));
    claimed.reset();  // the descriptor closes; the mapping stays
    // The form is first asked for after the move, so the mapping has to travel with the request
    // for the file data to be readable.
    Request moved = std::move(req);
    ASSERT_TRUE(moved.form_ok());
    ASSERT_EQ(moved.files("files").size(), 1u);
    EXPECT_EQ(moved.files("files")[0]->data, "file bytes");
    // The parts were read from the mapping; the body string was never filled.
    EXPECT_TRUE(moved.body.empty());

    // An unclaimed body is dropped by its owner.
    const std::string other = SpoolRegistry::put(SpoolFile::create(dir_));
    // Counted after put() and compared by difference, because the registry is reached through
    // static calls and may hold entries from elsewhere.
    const auto before = SpoolRegistry::waiting();
    SpoolRegistry::drop(other);
    EXPECT_EQ(SpoolRegistry::waiting(), before - 1);
}

}  // namespace
}  // namespace tv::http
