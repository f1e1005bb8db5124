// Workspace timings in-process (no sockets): listing a folder of 5 000 entries, searching a
// tree of 50 000 files, and a 500 MB upload with the memory it takes. See bench/README.md.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "core/app_factory.hpp"
#include "core/services.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times a teacher's file work through whole requests: listing a wide folder, searching a deep
// tree, uploading a large file and fetching it back as an archive. Client keeps the session cookie
// between calls, so the login has to come before the other requests. main writes the folders
// straight to disk, runs the listings and searches through time_runs and report, and reads memory
// figures from the system around the upload and the archive. The exit status is 1 if the setup
// fails or the stored upload has the wrong size.
struct Client {
    const tv::http::App& app;
    std::string cookie;

    // The body is taken by value and moved on, so a caller that moves a large upload in causes no
    // copy here.
    tv::http::Response call(const std::string& method, const std::string& target,
                            std::string body = "", const std::string& type = "") {
        auto req = tv::http::Request::make(method, target);
        req.body = std::move(body);
        req.remote_addr = "10.0.0.1";
        if (!type.empty()) req.headers.set("Content-Type", type);
        if (!cookie.empty()) req.headers.set("Cookie", "session=" + cookie);
        auto resp = app.handle(req);
        const std::string set = resp.headers.get_or("Set-Cookie");
        // Cuts out the text between the first '=' and the first ';': "session=abc; Path=/" has
        // them at 7 and 11, which gives 3 characters from position 8, "abc". Without a ';' the
        // length becomes huge and substr takes the rest.
        if (!set.empty()) cookie = set.substr(set.find('=') + 1, set.find(';') - set.find('=') - 1);
        return resp;
    }
};

// Milliseconds of each run of fn.
template <typename Fn>
std::vector<double> time_runs(int runs, Fn&& fn) {
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        fn();
        out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(out.begin(), out.end());
    return out;
}

void report(const char* what, const std::vector<double>& ms) {
    // Reads the figures by position, so ms must be sorted, as time_runs leaves it, and not empty.
    std::printf("  %-52s median %7.1f ms   min %7.1f ms   max %7.1f ms  (%zu runs)\n", what,
                ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
}

// Returns the number after key in the process status that Linux provides, in kB, or -1 if the file
// or the key is absent. The key includes its colon; atol skips the blanks after it and stops
// before the unit.
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
    }
    return -1;
}

void write(const stdfs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    // A value of 0 skips both the upload and the archive part.
    const long upload_mb = argc > 2 ? std::atol(argv[2]) : 500;
    tv::log::set_console_echo(false);

    std::string pattern = "/tmp/tv_bench_workspace_XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const stdfs::path dir = pattern;
    int rc = 0;
    {
        tv::core::Services services(tv::Paths::for_program_folder(dir));
        (void)services.accounts().ensure_directories();
        tv::data::NewTeacher t;
        t.username = "bench";
        t.password = "bench-password";
        if (!services.accounts().create_teacher_account(t).ok) return 1;
        auto app = tv::core::build_app(services, "bench-secret");
        // Holds a reference to the application, so it must not outlive app. Its cookie stays empty
        // until a response sets one.
        Client client{*app, {}};
        // Issuing the captcha through the guard makes its code known, so the login needs no image.
        // The cookie in the login's response then stays in client for all later requests.
        const std::string token = services.login_guard->issue_captcha("1234");
        client.call("POST", "/api/login/teacher",
                    tv::Json{{"username", "bench"},
                             {"password", "bench-password"},
                             {"captcha_token", token},
                             {"captcha_code", "1234"}}
                        .dump(),
                    "application/json");
        // The folder carries the teacher's user name, and the paths in the requests below, such as
        // wide and deep, are relative to it.
        const stdfs::path home = services.paths.template_folder() / "bench";

        // 4 000 files and 1 000 folders, each folder with its meta file.
        const stdfs::path wide = home / "wide";
        stdfs::create_directories(wide);
        for (int i = 0; i < 4000; ++i)
            write(wide / ("file_" + std::to_string(i) + ".html"), "<p>x</p>");
        for (int i = 0; i < 1000; ++i) {
            const stdfs::path f = wide / ("活动_" + std::to_string(i));
            stdfs::create_directory(f);
            write(f / ".task.json", tv::json::dump(tv::Json{{"name", "活动 " + std::to_string(i)},
                                                            {"public", i % 2 == 0},
                                                            {"description", "a folder"}}));
        }
        // 50 000 files: 50 folders of 10 subfolders of 100 files.
        const stdfs::path deep = home / "deep";
        for (int a = 0; a < 50; ++a) {
            for (int b = 0; b < 10; ++b) {
                const stdfs::path f =
                    deep / ("unit_" + std::to_string(a)) / ("lesson_" + std::to_string(b));
                stdfs::create_directories(f);
                // The numbers are unique because b * 100 + c stays below 1000: unit 31, lesson 3,
                // file 37 is page_31337. The files are empty, so a search can match only names.
                for (int c = 0; c < 100; ++c)
                    write(f / ("page_" + std::to_string(a * 1000 + b * 100 + c) + ".html"), "");
            }
        }
        std::printf("workspace bench: %d runs each, folder %s\n", runs, dir.c_str());

        // Each timed run is one whole request: routing, session, the work and the JSON text.
        const auto timed = [&](const char* what, const std::string& target, const char* key,
                               int n) {
            std::string body;
            // Keeps only the last body, which is parsed after the runs to count the entries, so
            // parsing is not part of the time.
            const auto ms = time_runs(n, [&] { body = client.call("GET", target).body; });
            const std::size_t count = tv::json::parse(body)[key].size();
            report((std::string(what) + " (" + std::to_string(count) + " in the answer)").c_str(),
                   ms);
        };
        timed("list a folder of 5 000 entries", "/api/teacher/files?path=wide", "items", runs);
        // Occurs in exactly one file name, since the numbers end at 49999.
        timed("search 50 000 files", "/api/teacher/search?keyword=page_31337&path=deep", "results",
              runs);
        // Occurs in 1111 file names (7, 70 to 79, 700 to 799 and 7000 to 7999) and also in the
        // folders unit_7 and lesson_7.
        timed("search 50 000 files", "/api/teacher/search?keyword=_7&path=deep", "results", runs);
        // In capitals this fits the file names only if case is ignored, and then it fits all 50
        // 000. It gets a quarter of the runs but at least one.
        timed("search 50 000 files", "/api/teacher/search?keyword=PAGE&path=deep", "results",
              std::max(1, runs / 4));

        if (upload_mb > 0) {
            const std::string boundary = "----benchboundary";
            std::string body;
            // The shift multiplies by 1048576, so 500 MB are 524288000 bytes.
            const std::size_t size = static_cast<std::size_t>(upload_mb) << 20;
            // Reserving first keeps the string from growing by reallocation, which would hold two
            // large buffers for a moment and raise the peak. The extra 512 bytes take the part
            // header and the boundaries.
            body.reserve(size + 512);
            body += "--" + boundary +
                    "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"big.bin\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n";
            body.append(size, 'z');
            body += "\r\n--" + boundary + "--\r\n";
            // Read after the body is built, so this figure already includes the upload's own text.
            const long before_kb = status_kb("VmRSS:");
            const auto start = Clock::now();
            auto r = client.call("POST", "/api/teacher/upload", std::move(body),
                                 "multipart/form-data; boundary=" + boundary);
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // The highest resident size of the process so far, not the growth caused by this one
            // request.
            const long peak_kb = status_kb("VmHWM:");
            std::error_code ec;
            // On failure file_size sets ec and returns the largest possible value, so a file that
            // was not stored also fails the size comparison below.
            const auto stored = stdfs::file_size(home / "big.bin", ec);
            std::printf(
                "  upload of %ld MB: %s in %.0f ms, stored %llu bytes; RSS before %ld MB, "
                "peak %ld MB\n",
                upload_mb, tv::json::parse(r.body).value("success", false) ? "ok" : "FAILED", ms,
                static_cast<unsigned long long>(stored), before_kb / 1024, peak_kb / 1024);
            // Only noted here, so the archive part still runs and prints its figures.
            if (stored != size) rc = 1;

            // The peak is reset first, so it shows what the archive itself costs.
            std::ofstream("/proc/self/clear_refs") << "5";
            const long zip_before_kb = status_kb("VmRSS:");
            const auto zip_start = Clock::now();
            auto z = client.call("POST", "/api/teacher/download-zip",
                                 tv::Json{{"paths", {"big.bin"}}}.dump(), "application/json");
            const double zip_ms =
                std::chrono::duration<double, std::milli>(Clock::now() - zip_start).count();
            // The archive comes back as a file next to the response and not in its body; without
            // such a file the size counts as 0.
            const auto archive_size = z.file ? stdfs::file_size(z.file->path, ec) : 0;
            std::printf(
                "  ZIP download of it: %s in %.0f ms, archive %llu bytes; RSS before %ld MB, "
                "peak %ld MB\n",
                z.status == 200 ? "ok" : "FAILED", zip_ms,
                static_cast<unsigned long long>(archive_size), zip_before_kb / 1024,
                status_kb("VmHWM:") / 1024);
        }
        tv::log::drain();
    }
    // Runs once the services have ended. The error code keeps a failed cleanup from throwing, so
    // rc still reaches the caller.
    std::error_code ec;
    stdfs::remove_all(dir, ec);
    return rc;
}
