// In-process cost of the serving and submission paths (no sockets): a static courseware
// page, a submission, and listings of 1 000 and 5 000 records. Shows what the application
// itself spends per request, apart from the network and the server library.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "core/app_factory.hpp"
#include "core/services.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Measures the time the application spends on pages, submissions and submission lists when
// requests are passed to it directly. call builds one request, and time_it prints the mean over
// many calls. records writes submission files straight to disk, so the list requests find large
// tasks without sending thousands of submissions first. The last part lets a task grow through
// real submissions and times one list request after each batch.
tv::http::Response call(const tv::http::App& app, const std::string& method,
                        const std::string& target, const std::string& body = "") {
    auto req = tv::http::Request::make(method, target);
    req.body = body;
    req.remote_addr = "10.0.0.1";
    if (!body.empty()) req.headers.set("Content-Type", "application/json");
    return app.handle(req);
}

template <typename Fn>
void time_it(const char* what, int n, Fn&& fn) {
    // One extra call outside the timing, so fn runs n + 1 times in all; callbacks with side
    // effects have to allow for that.
    fn();  // warm
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) fn();
    // A mean, so single slow calls are spread over all: 20000 calls in 0.5 s give 25 us each, or
    // 40000 per second.
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
    std::printf("%-44s %10.1f us  (%8.0f /s on one thread)\n", what, us, 1e6 / us);
}

void records(const std::filesystem::path& dir, int count) {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        char name[64], ts[40];
        // The remainders keep each part within its range: i = 100 gives
        // 2026-12-17T04:40:40.000100. The times do not rise steadily with i, so they follow a
        // different order than the numbering.
        std::snprintf(ts, sizeof ts, "2026-12-%02dT%02d:%02d:%02d.%06d", 1 + i % 28, i % 24, i % 60,
                      (i * 7) % 60, i);
        // The 200 student ids repeat, but the hexadecimal i keeps names unique: i = 0 ends in
        // S0_00000000 and i = 200 in S0_000000c8.
        std::snprintf(name, sizeof name, "20261201_120000_S%d_%08x.json", i % 200, i);
        std::ofstream(dir / name) << "{\n  \"teacher\": \"bench\",\n  \"student_id\": \"S" << i % 200
                                  << "\",\n  \"_server_timestamp\": \"" << ts
                                  << "\",\n  \"_files\": [],\n  \"answers\": {\"q1\": \"A\", \"q2\": "
                                     "\"B\", \"q3\": \"C\"},\n  \"comment\": \"第"
                                  << i << "次提交\"\n}\n";
    }
}

}  // namespace

int main() {
    tv::log::set_console_echo(false);
    std::string pattern = "/tmp/tv_bench_serving_XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const std::filesystem::path dir = pattern;
    {
        tv::core::Services services(tv::Paths::for_program_folder(dir));
        (void)services.accounts().ensure_directories();
        auto app = tv::core::build_app(services, "bench-secret");
        const auto cw = services.paths.template_folder();
        // The folder name goes through from_utf8 both here and when the page is written, so both
        // lead to the same path.
        std::filesystem::create_directories(cw / "bench" / tv::fs::from_utf8("课堂练习"));
        std::ofstream(cw / "bench" / tv::fs::from_utf8("课堂练习") / "index.html") << std::string(4096, 'x');
        records(cw / "bench" / "data" / "list1000", 1000);
        // The last folder name is the activity_id that the list requests below ask for.
        records(cw / "bench" / "data" / "list5000", 5000);

        time_it("GET courseware page (4 KiB)", 20000, [&] {
            // The encoded path is /我的课件/bench/课堂练习/index.html, the page of 4096 bytes written
            // above.
            call(*app, "GET", "/%E6%88%91%E7%9A%84%E8%AF%BE%E4%BB%B6/bench/%E8%AF%BE%E5%A0%82%E7%BB%83%E4%B9%A0/index.html");
        });
        time_it("GET / (login page)", 20000, [&] { call(*app, "GET", "/"); });
        // Lives outside the callback so that each submission has a new student. With the warm-up
        // call the ids run from S0 to S5000.
        int n = 0;
        time_it("POST /api/submit (300 bytes)", 5000, [&] {
            call(*app, "POST", "/api/submit",
                 R"({"teacher":"bench","activity_id":"load","student_id":"S)" + std::to_string(n++) +
                     R"(","answers":{"q1":"A","q2":"C"},"note":")" + std::string(150, 'x') + "\"}");
        });
        time_it("GET /api/submissions 1000 records, limit 100", 300, [&] {
            call(*app, "GET", "/api/submissions?teacher=bench&activity_id=list1000&limit=100");
        });
        // Same limit as for 1000 records, so the difference between the two figures comes from the
        // size of the task and not from the number of records asked for.
        time_it("GET /api/submissions 5000 records, limit 100", 100, [&] {
            call(*app, "GET", "/api/submissions?teacher=bench&activity_id=list5000&limit=100");
        });
        // A class at work: the task grows by 3 000 answers a second while a teacher polls
        // once a second.
        call(*app, "GET", "/api/submissions?teacher=bench&activity_id=class&limit=100");
        for (int round = 0; round < 5; ++round) {
            // These submissions are not timed. Each of the 200 students answers 15 times per
            // round, so the task grows in records and not in students after the first round.
            for (int i = 0; i < 3000; ++i)
                call(*app, "POST", "/api/submit",
                     R"({"teacher":"bench","activity_id":"class","student_id":"S)" +
                         std::to_string(i % 200) + R"(","answer":"B"})");
            // Only the list request falls between the two clock readings. It is a single sample
            // per round, taken at 3000, 6000 and so on up to 15000 answers.
            const auto start = Clock::now();
            auto r = call(*app, "GET", "/api/submissions?teacher=bench&activity_id=class&limit=100");
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::printf("poll after %5d answers in the task               %10.2f ms (status %d)\n",
                        (round + 1) * 3000, ms, r.status);
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
