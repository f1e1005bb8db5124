// The multipart/form-data parser on its own: boundaries from the Content-Type, well-formed
// bodies part by part, and the malformed ones it must refuse rather than half-read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/multipart.hpp"
#include "http/request.hpp"

namespace tv::http {
namespace {

// Delimiter lines in the hand-built bodies below are made from this boundary, and the parser is
// given the same value. A delimiter is two dashes plus the boundary, so here it reads "--XyZ".
const std::string kB = "XyZ";

// Builds one complete part: delimiter line, Content-Disposition, extra headers, blank line, data.
// Each extra header must bring its own CRLF, since without it the CRLF meant as the blank line
// would merely end that header and the data would be read as more headers. The CRLF after the data
// belongs to the next delimiter and is not part of the value.
std::string part(const std::string& disposition, const std::string& data,
                 const std::string& extra_headers = "") {
    return "--" + kB + "\r\nContent-Disposition: " + disposition + "\r\n" + extra_headers + "\r\n" +
           data + "\r\n";
}
// Relies on the CRLF that ends the preceding part(), so it must follow one directly or stand at
// the start of the body.
std::string closing() {
    return "--" + kB + "--\r\n";
}

TEST(MultipartBoundary, Table) {
    struct Row {
        std::string content_type;
        std::optional<std::string> boundary;
    };
    // The media type and the parameter name match in either case, other parameters may come first,
    // and a quoted value may hold a space or a semicolon. A missing, empty or 201-character
    // boundary gives nullopt, as does a type other than multipart/form-data.
    const std::vector<Row> rows = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data; BOUNDARY=abc", "abc"},
        {"multipart/form-data; boundary=\"a b;c\"", "a b;c"},
        {"multipart/form-data; charset=utf-8; boundary=----WebKitFormBoundary7MA4YWxk",
         "----WebKitFormBoundary7MA4YWxk"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=" + std::string(201, 'b'), std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"application/x-www-form-urlencoded", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content_type);
        // Both sides are optionals, so an empty string returned in place of nullopt would fail the
        // row.
        EXPECT_EQ(multipart_boundary(row.content_type), row.boundary);
    }
}

TEST(HeaderParam, QuotedTokenAndExtendedValues) {
    struct Row {
        std::string header;
        std::string name;
        std::optional<std::string> value;
    };
    // Quoting decides where a value ends: the semicolon inside "semi;colon" does not start a new
    // parameter, and a backslash before a quote yields the quote alone. In the extended form,
    // %E8%AF%BE decodes to the three UTF-8 bytes of one character.
    const std::vector<Row> rows = {
        {"form-data; name=\"a\"; filename=\"b.txt\"", "name", "a"},
        {"form-data; name=\"a\"; filename=\"b.txt\"", "filename", "b.txt"},
        {"form-data; name=token", "name", "token"},
        {"form-data; NAME=\"x\"", "name", "x"},
        {"form-data; name=\"semi;colon\"", "name", "semi;colon"},
        {"form-data; name=\"q\\\"uote\"", "name", "q\"uote"},
        // The RFC 5987 form is preferred wherever it stands.
        {"form-data; filename*=UTF-8''%E8%AF%BE.txt; filename=\"fallback.txt\"", "filename",
         "课.txt"},
        {"form-data; filename=\"fallback.txt\"; filename*=UTF-8''%E8%AF%BE.txt", "filename",
         "课.txt"},
        // "filename" is not "name", and a missing value is absent.
        {"form-data; filename=\"b.txt\"", "name", std::nullopt},
        {"form-data; name", "name", std::nullopt},
        {"form-data", "name", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header + " / " + row.name);
        EXPECT_EQ(header_param(row.header, row.name), row.value);
    }
}

TEST(ParseMultipart, FieldsAndFilesInOrderWithDataAsSent) {
    // The explicit length of 12 is needed because the data starts with a NUL, which would
    // otherwise end the string at once. The bytes also come close to a delimiter: CRLF and "--X"
    // match, then "Y" differs from "y", so the parser has to go on reading data.
    const std::string binary("\0\r\n--XY\r\n\r\n\xff", 12);
    // Fields and files are interleaved on purpose: path, a.bin, a file with an empty name, then an
    // empty field. Each result list has to keep the order of the body.
    const std::string body = "preamble is ignored\r\n" +
                             part("form-data; name=\"path\"", "unit 1/课件") +
                             part("form-data; name=\"files\"; filename=\"a.bin\"", binary,
                                  "Content-Type: application/octet-stream\r\n") +
                             part("form-data; name=\"files\"; filename=\"\"", "") +
                             part("form-data; name=\"empty\"", "") + closing() + "epilogue too";
    const MultipartResult r = parse_multipart(body, kB);
    ASSERT_TRUE(r.ok);
    // Fatal assertions check the sizes because the lines after them index into the vectors.
    ASSERT_EQ(r.fields.size(), 2u);
    EXPECT_EQ(r.fields[0].name, "path");
    EXPECT_EQ(r.fields[0].value, "unit 1/课件");
    EXPECT_EQ(r.fields[1].name, "empty");
    EXPECT_EQ(r.fields[1].value, "");
    // A filename parameter makes a part a file even when its value is empty, so the third part
    // counts here and not among the fields.
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[0].field, "files");
    EXPECT_EQ(r.files[0].filename, "a.bin");
    EXPECT_EQ(r.files[0].content_type, "application/octet-stream");
    EXPECT_EQ(r.files[0].data, binary);
    // A file input left empty still arrives, with its empty name.
    EXPECT_EQ(r.files[1].filename, "");
    EXPECT_EQ(r.files[1].data, "");
    // File contents are views into the body, not copies.
    EXPECT_GE(r.files[0].data.data(), body.data());
    // Together the two bounds place the whole range inside body, which therefore has to outlive
    // any use of r.files.
    EXPECT_LE(r.files[0].data.data() + r.files[0].data.size(), body.data() + body.size());
}

TEST(ParseMultipart, MalformedBodiesAreRefusedWhole) {
    const std::string good = part("form-data; name=\"a\"", "1");
    struct Row {
        const char* what;
        std::string body;
        bool ok;
    };
    // Spaces between a delimiter and its CRLF are accepted, but other text there is not. For the
    // cut inside a part, the last four characters of good are LF, "1", CR and LF, so the body
    // stops halfway through the blank line that ends the headers.
    const std::vector<Row> rows = {
        {"well formed", good + closing(), true},
        {"no parts at all", closing(), true},
        {"transport padding after a delimiter",
         "--" + kB + "  \r\n" +
             "Content-Disposition: form-data; name=\"a\""
             "\r\n\r\n1\r\n" +
             closing(),
         true},
        {"empty body", "", false},
        {"no delimiter", "just text", false},
        {"cut off inside a part", good.substr(0, good.size() - 4), false},
        {"cut off before the closing delimiter", good, false},
        {"closing delimiter without its dashes", good + "--" + kB, false},
        {"headers never end", "--" + kB + "\r\nContent-Disposition: form-data; name=\"a\"\r\n1",
         false},
        {"garbage after a delimiter", "--" + kB + "garbage\r\n" + closing(), false},
        {"another boundary", "--other\r\n\r\nx\r\n--other--", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(parse_multipart(row.body, kB).ok, row.ok);
        // A request keeps nothing of a body it could not read whole.
        Request req = Request::make("POST", "/upload");
        // The request is not handed the boundary as parse_multipart() is; it has to get it from
        // this header. Header and body are both in place before form_ok() is asked.
        req.headers.set("Content-Type", "multipart/form-data; boundary=" + kB);
        req.body = row.body;
        EXPECT_EQ(req.form_ok(), row.ok);
        // Only refused bodies must come out empty, since a good one may hold field "a". The row
        // cut off before its closing delimiter matters most here: its one part is complete, yet
        // that field must not show up.
        if (!row.ok) {
            EXPECT_TRUE(req.form_fields().empty());
            EXPECT_TRUE(req.files().empty());
        }
    }
}

// The first part has a Content-Disposition without a name, the second has no headers at all.
// Neither makes the body malformed: parsing goes on and the named part after them is kept.
TEST(ParseMultipart, PartsWithoutANameAreSkipped) {
    const std::string body = part("form-data", "x") + "--" + kB + "\r\n\r\nheaderless\r\n" +
                             part("form-data; name=\"kept\"", "y") + closing();
    const MultipartResult r = parse_multipart(body, kB);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.fields.size(), 1u);
    EXPECT_EQ(r.fields[0].name, "kept");
    EXPECT_EQ(r.fields[0].value, "y");
    EXPECT_TRUE(r.files.empty());
}

}  // namespace
}  // namespace tv::http
