// The browser's error page shows the address it was asked for, escaped for HTML.
#include "http/error_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::http {
namespace {

// The address as it appears on the page for a 404 to a browser.
std::string shown_address(const std::string& path) {
    Request req = Request::make("GET", "/");
    req.path = path;
    req.headers.set("Accept", "text/html");
    Response resp;
    resp.status = 404;
    use_html_error_page(req, resp);
    const std::string before = " · 地址 ";
    const std::size_t start = resp.body.find(before);
    if (start == std::string::npos) return "(no address line)";
    const std::size_t end = resp.body.find("</p>", start);
    return resp.body.substr(start + before.size(), end - start - before.size());
}

TEST(ErrorPage, AddressIsEscapedForHtml) {
    struct Case {
        std::string path;
        std::string shown;
    };
    for (const auto& c : std::vector<Case>{
             {"/plain.html", "/plain.html"},
             {"/a&b<c>d.html", "/a&amp;b&lt;c&gt;d.html"},
             {"/\"q\".html", "/&quot;q&quot;.html"},
             {"/it's.html", "/it's.html"},
             {"/&amp;.html", "/&amp;amp;.html"},
             {"/c\x01\t\n\r\x7f.html", "/c\x01\t\n\r\x7f.html"},
             {"/\xff\xfe<\xc3.html", "/\xff\xfe&lt;\xc3.html"},
             {"/课件/第一课.html", "/课件/第一课.html"},
             {"", ""},
         }) {
        EXPECT_EQ(shown_address(c.path), c.shown) << c.path;
    }
}

}  // namespace
}  // namespace tv::http
