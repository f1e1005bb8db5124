/*
 * Completes a file answer in one pass: it finds the file's size and times, sets the headers that
 * describe it, then decides between the whole file, 304, 206 and 416. The order matters:
 * validators are set before the conditional checks, so a 304 carries them too, and a range is
 * looked at only once the request is known not to end in 304. The result is left in resp, with the
 * bytes to send given as an offset and a length in its file.
 */
#include "http/file_response.hpp"

#include <sys/stat.h>

#include <charconv>
#include <chrono>

#include "common/text.hpp"
#include "common/time.hpp"
#include "http/mime.hpp"

namespace tv::http {
namespace {

// Accepts digits only. A number too large for 64 bits fails as well, which makes parse_range()
// ignore the header instead of using a wrapped value.
bool parse_u64(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

std::string_view trim_sp(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool etag_matches(std::string_view header, const std::string& etag) {
    header = trim_sp(header);
    // The file is already known to exist here, so "*" matches whatever its tag is.
    if (header == "*") return true;
    std::size_t pos = 0;
    while (pos <= header.size()) {
        auto comma = header.find(',', pos);
        if (comma == std::string_view::npos) comma = header.size();
        auto tag = trim_sp(header.substr(pos, comma - pos));
        if (tag.starts_with("W/")) tag.remove_prefix(2);  // weak comparison for GET
        if (tag == etag) return true;
        pos = comma + 1;
    }
    return false;
}

}  // namespace

// out is written only on Ok. For a size of 1000, "bytes=-200" gives 800 to 999, "bytes=900-2000"
// is cut to 900 to 999, and "bytes=1000-" is unsatisfiable.
RangeResult parse_range(std::string_view header, std::uint64_t size, ByteRange& out) {
    header = trim_sp(header);
    if (!header.starts_with("bytes=")) return RangeResult::None;
    auto spec = trim_sp(header.substr(6));
    if (spec.find(',') != std::string_view::npos) return RangeResult::None;
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeResult::None;
    auto a = trim_sp(spec.substr(0, dash)), b = trim_sp(spec.substr(dash + 1));
    std::uint64_t first = 0, last = 0;
    if (a.empty()) {  // suffix range: the last n bytes
        std::uint64_t n;
        if (!parse_u64(b, n)) return RangeResult::None;
        if (n == 0 || size == 0) return RangeResult::Unsatisfiable;
        // Asking for more than the file holds gives all of it; the test also keeps the subtraction
        // from wrapping below zero.
        first = n >= size ? 0 : size - n;
        last = size - 1;
    } else {
        if (!parse_u64(a, first)) return RangeResult::None;
        if (b.empty()) {
            last = size == 0 ? 0 : size - 1;
        } else {
            if (!parse_u64(b, last) || last < first) return RangeResult::None;
            if (size > 0 && last >= size) last = size - 1;
        }
        // Catches every range on an empty file as well, since first is at least 0; the placeholder
        // last of 0 set above is then never used.
        if (first >= size) return RangeResult::Unsatisfiable;
    }
    out = {first, last};
    return RangeResult::Ok;
}

void prepare_file_response(const Request& req, Response& resp) {
    if (!resp.file || resp.file->prepared) return;
    auto& fb = *resp.file;
    // Marked before any work, so a second call leaves the headers and the chosen range alone.
    fb.prepared = true;
    struct stat st {};
    if (fb.handle) {
        st = fb.handle->stat();
    } else if (::stat(fb.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Response nf = Response::error(404, "文件不存在");
        // This replaces the file that fb refers to, so fb must not be used afterwards.
        resp = std::move(nf);
        return;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // An opened file made its validators once; a file named by path gets them here.
    std::optional<OpenFile> by_path;
    if (!fb.handle) by_path.emplace(UniqueFd(), st);
    const OpenFile& validators = fb.handle ? *fb.handle : *by_path;
    // A handler's own validator wins: it covers more than the file's bytes (a page's policy).
    const std::string etag = resp.headers.get_or("ETag", validators.etag());
    // Compared in seconds: a date after 2262 does not fit a time_point.
    const timefmt::EpochSeconds mtime = st.st_mtim.tv_sec;

    const auto& opt = fb.options;
    std::string name = opt.download_name.empty() ? fb.path.filename().string() : opt.download_name;
    // The type follows the name the client will see.
    resp.headers.set("Content-Type",
                     opt.content_type.empty() ? content_type_for(name) : opt.content_type);
    if (opt.as_attachment)
        resp.headers.set("Content-Disposition", content_disposition("attachment", name));
    else if (!opt.download_name.empty())
        resp.headers.set("Content-Disposition", content_disposition("inline", name));
    resp.headers.set("ETag", etag);
    resp.headers.set("Last-Modified", validators.last_modified());
    // Without a max age, "no-cache" lets a client store the file but makes it ask again each time,
    // which the ETag can answer with a 304.
    resp.headers.set("Cache-Control",
                     opt.max_age ? "public, max-age=" + std::to_string(*opt.max_age) : "no-cache");
    resp.headers.set("Accept-Ranges", "bytes");
    // The whole file is the default; the early returns below rely on it.
    fb.offset = 0;
    fb.length = size;

    if (req.method != "GET" && req.method != "HEAD") return;

    // Conditional request: If-None-Match takes precedence over If-Modified-Since.
    bool not_modified = false;
    // Once this header is present the date is not consulted, even if no tag matches.
    if (auto inm = req.headers.get("If-None-Match")) {
        not_modified = etag_matches(*inm, etag);
    } else if (auto ims = req.headers.get("If-Modified-Since")) {
        timefmt::EpochSeconds since = 0;
        // A date that does not parse leaves not_modified false, so the file is sent.
        if (timefmt::parse_http_date(std::string(*ims), since)) not_modified = mtime <= since;
    }
    if (not_modified) {
        resp.status = 304;
        resp.file.reset();
        resp.body.clear();
        resp.headers.remove("Content-Type");
        resp.headers.remove("Content-Disposition");
        return;
    }

    auto range_hdr = req.headers.get("Range");
    // Only a plain 200 is cut into ranges; a file sent with another status stays whole.
    if (!range_hdr || resp.status != 200) return;
    if (auto if_range = req.headers.get("If-Range")) {
        auto v = trim_sp(*if_range);
        bool fresh;
        if (v.starts_with("\"") || v.starts_with("W/")) {
            // Compared exactly, with no "W/" removed, unlike If-None-Match: joining parts needs
            // identical bytes. A date must likewise equal the file's time, not merely be later.
            fresh = v == etag;
        } else {
            timefmt::EpochSeconds t = 0;
            fresh = timefmt::parse_http_date(std::string(v), t) && t == mtime;
        }
        if (!fresh) return;  // the file changed: send it whole
    }
    ByteRange r{};
    switch (parse_range(*range_hdr, size, r)) {
        case RangeResult::None:
            return;
        case RangeResult::Unsatisfiable:
            resp.status = 416;
            resp.file.reset();
            resp.body.clear();
            // Tells the client the real size, so it can ask again with a valid range.
            resp.headers.set("Content-Range", "bytes */" + std::to_string(size));
            resp.headers.remove("Content-Disposition");
            return;
        case RangeResult::Ok:
            resp.status = 206;
            fb.offset = r.first;
            // Both ends are inclusive: 0 to 499 of 1000 bytes has length 500 and is announced as
            // "bytes 0-499/1000".
            fb.length = r.last - r.first + 1;
            resp.headers.set("Content-Range", "bytes " + std::to_string(r.first) + "-" +
                                                  std::to_string(r.last) + "/" +
                                                  std::to_string(size));
            return;
    }
}

}  // namespace tv::http
