// Large uploads are written to disk while they arrive, on both listeners, and reach their
// destination byte for byte; the connection's other requests, the limits and the clean-up
// of what a client abandons keep working around them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "socket/http_client.hpp"
#include "socket/program_fixture.hpp"
#include "socket/socket_suite.hpp"
#include "socket/test_cert.hpp"

namespace tv::sockettest {
namespace {

constexpr std::uint64_t kMaxBody = 80u << 20;
constexpr std::size_t kLarge = 64u << 20;
const std::string kBoundary = "----spoolBoundary7MA4YWxkTrZu0gW";

// Bytes that no shift or truncation leaves equal.
std::string random_content(std::size_t size, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::string out(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = gen();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

// A submission form with one file, as a browser sends it.
std::string form_body(const std::string& task, const std::string& content) {
    std::string b;
    const auto field = [&](const char* name, const std::string& value) {
        b += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
             "\"\r\n\r\n" + value + "\r\n";
    };
    field("teacher", "spoolteacher");
    field("task", task);
    field("student_id", "s1");
    b += "--" + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"work.zip\"\r\n"
         "Content-Type: application/zip\r\n\r\n";
    b += content;
    b += "\r\n--" + kBoundary + "--\r\n";
    return b;
}

std::string submit_head(std::size_t length, const std::string& extra = "") {
    return "POST /api/submit HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: multipart/form-data; boundary=" +
           kBoundary + "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
}

// The body in chunks of varying sizes, and the last chunk.
std::string chunked(const std::string& body) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t size = 1; pos < body.size(); size = size * 3 + 7) {
        const std::size_t n = std::min(size % (300u << 10) + 1, body.size() - pos);
        char hex[32];
        std::snprintf(hex, sizeof hex, "%zx\r\n", n);
        out += hex;
        out.append(body, pos, n);
        out += "\r\n";
        pos += n;
    }
    return out + "0\r\n\r\n";
}

class SocketUploadSpool : public SocketSuite<SocketUploadSpool> {
  protected:
    static void SetUpTestSuite() {
        // Memory for uploads is far below the upload sizes: only streaming lets them through.
        start_server({.env = {{"TV_MAX_BODY_BYTES", std::to_string(kMaxBody)},
                              {"TV_UPLOAD_MEMORY_BYTES", std::to_string(1 << 20)},
                              {"TV_BODY_GRACE_SECONDS", "1"}},
                      .certificate = true,
                      .wait_https = true,
                      .before_start = [](ProgramFolder& folder) {
                          // Something an earlier run left behind is removed at start.
                          write_file(folder.path() / "upload-spool" / "upload-left", "stale");
                      }});
    }

    static std::filesystem::path spool_folder() {
        return std::filesystem::canonical(folder_->path() / "upload-spool");
    }

    // Sizes of the spool files the server holds open now (they have no name, so only its
    // descriptors show them).
    static std::vector<long long> open_spool_files() {
        std::vector<long long> sizes;
        const std::string prefix = spool_folder().string() + "/";
        const auto fds = std::filesystem::path("/proc") / std::to_string(program_->pid()) / "fd";
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
            char target[4096];
            const ssize_t n = ::readlink(e.path().c_str(), target, sizeof target - 1);
            if (n <= 0 || std::string_view(target, n).substr(0, prefix.size()) != prefix) continue;
            struct stat st {};
            if (::stat(e.path().c_str(), &st) == 0) sizes.push_back(st.st_size);
        }
        return sizes;
    }

    // Polls (bounded) until the server holds no spool file open.
    static bool spool_files_closed() {
        for (int i = 0; i < 100; ++i) {
            if (open_spool_files().empty()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The one file stored for task; "" when there is not exactly one.
    static std::string stored_upload(const std::string& task) {
        const auto dir = folder_->path() / "我的课件" / "spoolteacher" / "uploads" / task;
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            found.push_back(e.path());
        return found.size() == 1 ? read_file(found[0]) : std::string();
    }

    static bool spool_folder_empty() { return std::filesystem::is_empty(spool_folder()); }
};

TEST_F(SocketUploadSpool, LargeUploadArrivesWholeOverBothListeners) {
    EXPECT_TRUE(spool_folder_empty()) << "what an earlier run left was not removed";
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        const std::string task = tls ? "large-tls" : "large-plain";
        const std::string content = random_content(kLarge, tls ? 2 : 1);
        const std::string body = form_body(task, content);
        RawConnection c = open(tls);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send_all(submit_head(body.size()) + body, 60s));
        auto r = read_reply(c, 60s);
        ASSERT_TRUE(r) << "no answer to the upload";
        EXPECT_EQ(r->status, 201) << r->head << r->body;
        EXPECT_NE(r->body.find("\"success\":true"), std::string::npos) << r->body;
        EXPECT_TRUE(stored_upload(task) == content) << "the stored file differs from the upload";
        EXPECT_TRUE(spool_files_closed());
    }
    EXPECT_TRUE(spool_folder_empty());
}

TEST_F(SocketUploadSpool, BodyIsOnDiskWhileItArrives) {
    // Half of a large body sent: the server holds it in a spool file, not in memory.
    const std::string content = random_content(kLarge, 3);
    const std::string body = form_body("half", content);
    RawConnection c = open(false);
    ASSERT_TRUE(c.send_all(submit_head(body.size()) + body.substr(0, body.size() / 2), 60s));
    std::vector<long long> sizes;
    for (int i = 0; i < 100; ++i) {
        sizes = open_spool_files();
        if (sizes.size() == 1 && sizes[0] >= static_cast<long long>(body.size() / 2 - (1 << 20)))
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(sizes.size(), 1u) << "no spool file holds the body";
    EXPECT_GE(sizes[0], static_cast<long long>(body.size() / 2 - (1 << 20)));
    EXPECT_TRUE(spool_folder_empty()) << "a spool file has a name";

    // The client goes away mid-body: nothing of it stays.
    c.close();
    EXPECT_TRUE(spool_files_closed()) << "the abandoned body is still held";
    EXPECT_TRUE(spool_folder_empty());
}

TEST_F(SocketUploadSpool, ChunkedUploadThenPipelinedRequestAreAnsweredInOrder) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        const std::string task = tls ? "chunked-tls" : "chunked-plain";
        const std::string content = random_content(5u << 20, tls ? 5 : 4);
        const std::string body = form_body(task, content);
        const std::string head =
            "POST /api/submit HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
            "Content-Type: multipart/form-data; boundary=" +
            kBoundary + "\r\n\r\n";
        // A spooled upload by length, the chunked one, and a page, sent at once.
        const std::string first = form_body(task + "-first", "first file");
        const std::string padded = first + std::string(300u << 10, ' ');
        RawConnection c = open(tls);
        ASSERT_TRUE(c.send_all(submit_head(padded.size()) + padded + head + chunked(body) +
                                   "GET /login.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                               30s));
        auto a = read_reply(c, 30s);
        auto b = read_reply(c, 30s);
        auto page = read_reply(c, 30s);
        ASSERT_TRUE(a && b && page) << "a pipelined request went unanswered";
        EXPECT_EQ(a->status, 201) << a->body;
        EXPECT_EQ(b->status, 201) << b->body;
        EXPECT_NE(b->body.find("\"success\":true"), std::string::npos) << b->body;
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->head.find("text/html"), std::string::npos) << page->head;
        EXPECT_EQ(stored_upload(task + "-first"), "first file");
        EXPECT_TRUE(stored_upload(task) == content) << "the stored file differs from the upload";
    }
    EXPECT_TRUE(spool_files_closed());
}

TEST_F(SocketUploadSpool, ForgedTokenHeaderReachesNoSpoolFile) {
    const std::string forged = "X-Tv-Spooled-Body: 0123456789abcdef\r\n";
    struct Case {
        const char* name;
        std::size_t size;  // of the file: above the spool threshold or below
    };
    for (const Case c : {Case{"forged-small", 1000}, Case{"forged-large", 2u << 20}}) {
        SCOPED_TRACE(c.name);
        const std::string content = random_content(c.size, 6);
        const std::string body = form_body(c.name, content);
        RawConnection conn = open(false);
        ASSERT_TRUE(conn.send_all(submit_head(body.size(), forged) + body, 30s));
        auto r = read_reply(conn, 30s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 201) << r->body;
        // The request's own body, not another one.
        EXPECT_TRUE(stored_upload(c.name) == content) << "the stored file differs";
    }
    // On a JSON body the header changes nothing either.
    const std::string json =
        R"({"teacher":"spoolteacher","task":"forged-json","student_id":"s1","answer":1})";
    RawConnection conn = open(false);
    ASSERT_TRUE(conn.send_all("POST /api/submit HTTP/1.1\r\nHost: 127.0.0.1\r\n" + forged +
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(json.size()) + "\r\n\r\n" + json));
    auto r = read_reply(conn, 10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201) << r->body;
    EXPECT_TRUE(spool_files_closed());
}

TEST_F(SocketUploadSpool, LimitsHoldForSpooledUploads) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        {
            // Declared too large: refused before the body.
            RawConnection c = open(tls);
            ASSERT_TRUE(c.send_all(submit_head(kMaxBody + 1)));
            auto r = read_reply(c, 10s);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 413) << r->head;
            EXPECT_TRUE(c.closed_by_peer(5s));
        }
        {
            // Chunked past the limit: refused once the limit is passed.
            RawConnection c = open(tls);
            ASSERT_TRUE(c.send_all(
                "POST /api/submit HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                "Content-Type: multipart/form-data; boundary=" +
                kBoundary + "\r\n\r\n"));
            // Exactly the limit in whole chunks, then one byte more and nothing after it
            // (unread bytes would turn the server's close into a reset that loses the answer).
            const std::string piece(1u << 20, 'c');
            char size_line[32];
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
            const std::string chunk = size_line + piece + "\r\n";
            for (std::uint64_t sent = 0; sent < kMaxBody; sent += piece.size())
                ASSERT_TRUE(c.send_all(chunk, 10s)) << sent;
            ASSERT_TRUE(c.send_all("1\r\nz"));
            auto r = read_reply(c, 10s);
            ASSERT_TRUE(r) << "the oversize chunked upload was not answered";
            EXPECT_EQ(r->status, 413) << r->head;
        }
        {
            // Dribbled after the grace: 408.
            RawConnection c = open(tls);
            ASSERT_TRUE(c.send_all(submit_head(4u << 20) + std::string(100, 'd')));
            std::optional<RawReply> r = dribble_until_reply(c);
            ASSERT_TRUE(r) << "the slow upload was never cut off";
            EXPECT_EQ(r->status, 408) << r->head;
        }
    }
    EXPECT_TRUE(spool_files_closed());
    EXPECT_TRUE(spool_folder_empty());
}

// The disk must keep room for what spooled uploads declare, those under way included.
TEST(SocketUploadSpoolDisk, UploadsTheDiskCannotHoldAreRefusedBeforeTheirBody) {
    ProgramFolder folder;
    install_cert(make_self_signed_cert(), folder.data_folder());
    auto [http, https] = pick_two_free_ports();
    auto env = port_env(http, https);
    env["TV_MAX_BODY_BYTES"] = std::to_string(1ull << 60);
    Program program(folder, env);
    program.start();
    ASSERT_TRUE(program.wait_ready()) << program.output();
    ASSERT_TRUE(program.wait_accepting(http) && program.wait_accepting(https)) << program.output();
    const auto open = [&](bool tls) { return connect_raw(tls ? https : http, tls); };
    const auto expect_no_room = [](RawConnection& c) {
        auto r = read_reply(c, 10s);
        ASSERT_TRUE(r) << "no answer to the headers";
        EXPECT_EQ(r->status, 503) << r->head;
        EXPECT_TRUE(r->header("Retry-After"));
        EXPECT_NE(r->body.find("磁盘空间不足"), std::string::npos) << r->body;
    };
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        // Far more than any disk holds.
        RawConnection huge = open(tls);
        ASSERT_TRUE(huge.connected());
        (void)huge.send_all(submit_head(std::size_t{1} << 59));
        expect_no_room(huge);

        // Two that fit one at a time: the second is refused while the first is under way.
        struct statvfs st {};
        ASSERT_EQ(::statvfs((folder.path() / "upload-spool").c_str(), &st), 0);
        const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
        ASSERT_GT(free, 256ull << 20) << "too little free disk to test";
        const std::size_t each = static_cast<std::size_t>((free - (64ull << 20)) / 20 * 11);
        RawConnection first = open(tls);
        ASSERT_TRUE(first.send_all(submit_head(each) + "--"));
        EXPECT_FALSE(read_reply(first, 1s)) << "the first upload was not taken";
        RawConnection second = open(tls);
        ASSERT_TRUE(second.connected());
        (void)second.send_all(submit_head(each));
        expect_no_room(second);
        // Once the first is abandoned, its room is free again.
        first.close();
        std::optional<RawReply> r;
        for (int attempt = 0; attempt < 20; ++attempt) {
            RawConnection third = open(tls);
            ASSERT_TRUE(third.send_all(submit_head(each) + "--"));
            r = read_reply(third, 1s);
            if (!r) break;
            std::this_thread::sleep_for(200ms);
        }
        EXPECT_FALSE(r) << "the room of an abandoned upload stayed claimed: " << r->head;
    }
}

}  // namespace
}  // namespace tv::sockettest
