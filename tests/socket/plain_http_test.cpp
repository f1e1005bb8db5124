// The plain HTTP listener as a browser meets it: the login page, validators, byte ranges
// and connection reuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "socket/http_client.hpp"
#include "socket/program_fixture.hpp"
#include "socket/socket_suite.hpp"

namespace tv::sockettest {
namespace {

// The server and login_page_ are shared by all tests here. Some tests further down add pages to
// the shared program folder, each in a directory of its own, so they do not meet; a new test that
// writes files should keep to that.
class SocketPlainHttp : public SocketSuite<SocketPlainHttp> {
  protected:
    // One server for the whole suite: these requests change nothing on it.
    static void SetUpTestSuite() {
        start_server({});
        login_page_ = read_file(ProgramFolder::built_resources() / "web" / "login.html");
    }
    void SetUp() override {
        SocketSuite::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before going on.
        if (HasFatalFailure()) return;
        // The fixed ranges below start as far in as byte 40. With 64 bytes the range from 40 still
        // has 24 to send, and the 16-byte suffix fits as well.
        ASSERT_GE(login_page_.size(), 64u) << "the shipped login page is too small to test";
    }

    // Each call makes a new client and so a new connection; tests about reuse keep a client of
    // their own. The headers are whole lines such as "Range: bytes=0-9".
    static Reply get(const std::vector<std::string>& headers = {}) {
        HttpClient c;
        RequestOptions o;
        o.headers = headers;
        return c.fetch(http_url(http_port_), o);
    }

    static inline std::string login_page_;
};

TEST_F(SocketPlainHttp, RootAnswersTheLoginPageWithValidators) {
    Reply r = get();
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200);
    // Asserted first because the next line dereferences the optional. The comparisons further down
    // need no such guard: a missing header simply compares unequal.
    ASSERT_TRUE(r.header("Content-Type"));
    EXPECT_TRUE(r.header("Content-Type")->starts_with("text/html")) << *r.header("Content-Type");
    EXPECT_EQ(r.body, login_page_);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(login_page_.size()));
    ASSERT_TRUE(r.header("ETag"));
    // A weak validator would start with W/ instead, and If-Range accepts only strong ones.
    EXPECT_TRUE(r.header("ETag")->starts_with("\"")) << "a strong validator is quoted";
    EXPECT_TRUE(r.header("Last-Modified"));
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
}

TEST_F(SocketPlainHttp, ConditionalGetAnswersNotModifiedOnlyForAMatchingValidator) {
    const Reply first = get();
    ASSERT_TRUE(first.ok()) << first.error;
    // A missing header becomes an empty string and stops the test below; otherwise the rows would
    // be built with empty validators and fail for a misleading reason.
    const std::string etag = first.header("ETag").value_or("");
    const std::string modified = first.header("Last-Modified").value_or("");
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(modified.empty());

    struct Case {
        const char* name;
        std::vector<std::string> headers;
        long status;
    };
    // If-None-Match compares weakly, so the W/ form of the tag matches too, and one match in a
    // list is enough. The date rows use the server's own Last-Modified, which counts as unchanged,
    // and a date in 1990, after which the file has surely changed. The tag "0-0" stands for one
    // the page does not have.
    const Case cases[] = {
        {"same etag", {"If-None-Match: " + etag}, 304},
        {"weak form of the etag", {"If-None-Match: W/" + etag}, 304},
        {"etag among others", {"If-None-Match: \"nope\", " + etag}, 304},
        {"other etag", {"If-None-Match: \"0-0\""}, 200},
        {"same date", {"If-Modified-Since: " + modified}, 304},
        {"older date", {"If-Modified-Since: Mon, 01 Jan 1990 00:00:00 GMT"}, 200},
        // If-None-Match wins over a date that alone would give 304.
        {"other etag beats date",
         {"If-None-Match: \"0-0\"", "If-Modified-Since: " + modified},
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = get(c.headers);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, c.status);
        // A 304 has no body but repeats the tag, so the client can tell which stored copy is still
        // good.
        if (c.status == 304) {
            EXPECT_TRUE(r.body.empty());
            EXPECT_EQ(r.header("ETag"), etag);
        } else {
            EXPECT_EQ(r.body, login_page_);
        }
    }
}

TEST_F(SocketPlainHttp, RangeRequestsAnswerTheRequestedBytes) {
    const std::size_t size = login_page_.size();
    const std::string total = "/" + std::to_string(size);
    struct Case {
        std::string range;
        long status;
        std::size_t first;
        std::size_t length;
    };
    // For a page of 1000 bytes, "bytes=-16" means the last 16, from 984 to 999; "bytes=40-2000" is
    // clipped to 40-999, which is 960 bytes; "bytes=1000-" starts one past the last byte, so
    // nothing can be sent and the answer is 416.
    const Case cases[] = {
        {"bytes=10-29", 206, 10, 20},
        {"bytes=0-0", 206, 0, 1},
        {"bytes=-16", 206, size - 16, 16},
        {"bytes=5-", 206, 5, size - 5},
        {"bytes=40-" + std::to_string(size + 1000), 206, 40, size - 40},  // end clipped
        {"bytes=" + std::to_string(size) + "-", 416, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        Reply r = get({"Range: " + c.range});
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, c.status);
        if (c.status == 206) {
            EXPECT_EQ(r.body, login_page_.substr(c.first, c.length));
            // Both ends in Content-Range are inclusive, hence the - 1: first 10 and length 20 give
            // "bytes 10-29/" and the total size.
            EXPECT_EQ(r.header("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                                     std::to_string(c.first + c.length - 1) +
                                                     total);
            EXPECT_EQ(r.header("Content-Length"), std::to_string(c.length));
        } else {
            // With no range to name, a 416 gives a star and the real size, from which a client can
            // correct its request.
            EXPECT_EQ(r.header("Content-Range"), "bytes */" + std::to_string(size));
        }
    }
}

TEST_F(SocketPlainHttp, IfRangeWithAStaleValidatorSendsTheWholeFile) {
    const Reply first = get();
    ASSERT_TRUE(first.ok()) << first.error;
    const std::string etag = first.header("ETag").value_or("");

    Reply fresh = get({"Range: bytes=10-29", "If-Range: " + etag});
    ASSERT_TRUE(fresh.ok()) << fresh.error;
    EXPECT_EQ(fresh.status, 206);
    EXPECT_EQ(fresh.body, login_page_.substr(10, 20));

    // A client resuming a download holds bytes of the version it names. If that version is gone, a
    // 206 would join parts of two different files, so the range is dropped and the whole page
    // sent.
    Reply stale = get({"Range: bytes=10-29", "If-Range: \"0-0\""});
    ASSERT_TRUE(stale.ok()) << stale.error;
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, login_page_);
}

TEST_F(SocketPlainHttp, OneConnectionServesSeveralRequests) {
    // The client lives outside the loop, since its open connection is what the test is about.
    HttpClient c;
    long port = 0;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        RequestOptions o;
        // Odd requests ask for a range, so the connection has to survive both 200 and 206 answers,
        // in either order.
        if (i % 2) o.headers = {"Range: bytes=0-9"};
        Reply r = c.fetch(http_url(http_port_), o);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.status, i % 2 ? 206 : 200);
        EXPECT_EQ(r.body, i % 2 ? login_page_.substr(0, 10) : login_page_);
        // Only the first request may open a connection. The local port is checked as well: a
        // silent reconnect would normally show up as a different one.
        EXPECT_EQ(r.new_connections, i == 0 ? 1 : 0);
        if (i == 0) port = r.local_port;
        EXPECT_EQ(r.local_port, port);
    }
}

TEST_F(SocketPlainHttp, RawConnectionStaysOpenBetweenRequests) {
    // A bare socket with no HTTP library behind it, so nothing can reconnect unseen when the
    // server closes.
    RawConnection conn(http_port_);
    ASSERT_TRUE(conn.connected());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        ASSERT_TRUE(conn.send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        auto r = read_reply(conn);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, login_page_);
    }
    // Two requests sent back to back are both answered, in order.
    ASSERT_TRUE(
        conn.send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-4\r\n\r\n"
                      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=5-9\r\n\r\n"));
    auto a = read_reply(conn);
    ASSERT_TRUE(a);
    auto b = read_reply(conn);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->body, login_page_.substr(0, 5));
    EXPECT_EQ(b->body, login_page_.substr(5, 5));
}

}  // namespace
}  // namespace tv::sockettest

namespace tv::sockettest {
namespace {

// A published page under a Chinese path, as a class opens it: ranges and revalidation.
TEST_F(SocketPlainHttp, CoursewarePageAnswersRangesAndNotModified) {
    // The u8 names and the percent escapes in the URL spell the same UTF-8 bytes: 我 is %E6%88%91.
    const stdfs::path page = folder_->path() / u8"我的课件" / "teach" / u8"活动二" / "big.js";
    std::string content;
    // The letters repeat every 26 bytes, so a range that starts a byte or two off is noticed: byte
    // 100 is 'w', since 100 % 26 is 22.
    for (int i = 0; i < 20000; ++i) content += static_cast<char>('a' + i % 26);
    write_file(page, content);
    const std::string url = http_url(http_port_,
                                     "/%E6%88%91%E7%9A%84%E8%AF%BE%E4%BB%B6/teach/"
                                     "%E6%B4%BB%E5%8A%A8%E4%BA%8C/big.js");
    HttpClient c;
    Reply full = c.fetch(url);
    ASSERT_EQ(full.status, 200) << full.body;
    EXPECT_EQ(full.body, content);
    // rfind from position 0 is a prefix test, so a charset may follow the type.
    EXPECT_EQ(full.header("Content-Type").value_or("").rfind("text/javascript", 0), 0u);
    const std::string etag = full.header("ETag").value_or("");
    ASSERT_FALSE(etag.empty());

    RequestOptions range;
    range.headers = {"Range: bytes=100-199"};
    Reply part = c.fetch(url, range);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, content.substr(100, 100));
    EXPECT_EQ(part.header("Content-Range").value_or(""), "bytes 100-199/20000");

    RequestOptions cond;
    cond.headers = {"If-None-Match: " + etag};
    Reply same = c.fetch(url, cond);
    EXPECT_EQ(same.status, 304);
    EXPECT_TRUE(same.body.empty());
}

}  // namespace
}  // namespace tv::sockettest

namespace tv::sockettest {
namespace {

// Small files are sent from a shared copy in memory; an edit must show at once.
TEST_F(SocketPlainHttp, EditedPageIsNeverServedStale) {
    const stdfs::path dir = folder_->path() / u8"我的课件" / "teach" / "edit";
    const std::string url =
        http_url(http_port_, "/%E6%88%91%E7%9A%84%E8%AF%BE%E4%BB%B6/teach/edit/p.html");
    HttpClient c;
    write_file(dir / "p.html", "first version");
    EXPECT_EQ(c.fetch(url).body, "first version");
    // The second fetch gives a copy in memory the chance to be used, so the edit below meets a
    // server that has already served this page twice.
    EXPECT_EQ(c.fetch(url).body, "first version");
    // The new text has 22 bytes instead of 13, so the size differs even if both writes fall within
    // one tick of the file's time stamp.
    write_file(dir / "p.html", "second, longer version");  // rewritten in place
    EXPECT_EQ(c.fetch(url).body, "second, longer version");
    write_file(dir / "tmp.html", "third");
    // A rename puts a different file under the same name, unlike the write above, which changes
    // the existing one.
    stdfs::rename(dir / "tmp.html", dir / "p.html");  // replaced by a rename
    EXPECT_EQ(c.fetch(url).body, "third");
    // A page that is gone must give 404 even though its content was served a moment ago.
    stdfs::remove(dir / "p.html");
    EXPECT_EQ(c.fetch(url).status, 404);
}

}  // namespace
}  // namespace tv::sockettest

namespace tv::sockettest {
namespace {

// Large files go out with sendfile, their headers held back for the file's first bytes:
// whole and in part, back to back on one connection, with nothing of the server's own
// bookkeeping among the headers.
TEST_F(SocketPlainHttp, LargeFilesArriveWholeOnAKeptConnection) {
    const stdfs::path page = folder_->path() / u8"我的课件" / "teach" / "large" / "app.js";
    std::string content(300 * 1024, '\0');
    // i * 7 alone would repeat every 26 bytes; adding i / 1000 moves the pattern on by one letter
    // at each thousand, so it repeats only after 26000 bytes and a misplaced chunk is likely to be
    // noticed.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    write_file(page, content);
    // Left without the closing blank line, so that each use can add a Range header or end the
    // request at once.
    const std::string get =
        "GET /%E6%88%91%E7%9A%84%E8%AF%BE%E4%BB%B6/teach/large/app.js HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\n";
    RawConnection conn(http_port_);
    ASSERT_TRUE(conn.connected());
    // Three requests in one write. The middle one asks for 200000 bytes from inside the file, so
    // both a start offset and an early end are tried between two whole transfers.
    ASSERT_TRUE(
        conn.send_all(get + "\r\n" + get + "Range: bytes=70000-269999\r\n\r\n" + get + "\r\n"));
    const struct {
        int status;
        std::string body;
    } want[] = {{200, content}, {206, content.substr(70000, 200000)}, {200, content}};
    for (const auto& w : want) {
        auto r = read_reply(conn);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, w.status);
        // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both bodies, up to
        // 300 KB each, on a mismatch.
        EXPECT_TRUE(r->body == w.body) << "body of " << r->body.size() << " bytes differs";
        std::string head = r->head;
        // Header names may come in any case, so the head is lowered before the search. The lambda
        // takes unsigned char because tolower is undefined for negative values.
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_EQ(head.find("tessivar"), std::string::npos) << r->head;
    }
}

// A file cut short while it is being sent ends its connection: the promised length can no
// longer be met, and waiting for bytes that will never come would keep the loop busy.
TEST_F(SocketPlainHttp, FileCutShortWhileSentEndsTheConnection) {
    const stdfs::path file = folder_->path() / u8"我的课件" / "teach" / "cut" / "big.bin";
    // 32 MiB is meant to be far more than the socket buffers hold, so the server cannot finish
    // while the test is not reading.
    constexpr std::size_t kSize = 32u << 20;
    write_file(file, std::string(kSize, 'x'));
    RawConnection conn(http_port_);
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(
        conn.send_all("GET /%E6%88%91%E7%9A%84%E8%AF%BE%E4%BB%B6/teach/cut/big.bin HTTP/1.1\r\n"
                      "Host: 127.0.0.1\r\n\r\n"));
    std::vector<char> buf(1 << 16);
    const auto start = std::chrono::steady_clock::now();
    // Getting some bytes proves that the answer has begun, so its headers, with the full length,
    // are already on their way.
    long n = conn.read_some(buf.data(), buf.size(), start + 10s);
    ASSERT_GT(n, 0);
    // The sender now waits for this reader, with several megabytes still to go.
    std::this_thread::sleep_for(300ms);
    // Cuts the file from 32 MiB to 1 MiB during the transfer.
    stdfs::resize_file(file, 1u << 20);
    std::size_t got = static_cast<std::size_t>(n);
    // Drains what was already under way. The loop also ends on a negative result, so the check
    // after it is what tells a closed connection (0) from any other ending.
    while ((n = conn.read_some(buf.data(), buf.size(), start + 20s)) > 0)
        got += static_cast<std::size_t>(n);
    EXPECT_EQ(n, 0) << "the connection stayed open after the file was cut short";
    // got counts the header bytes too, so staying below kSize proves that the body was incomplete.
    EXPECT_LT(got, kSize);
}

}  // namespace
}  // namespace tv::sockettest
