// Login throughput in-process (no sockets): captcha fetches per second, and login round
// trips per second (a captcha fetch plus a login with the right password). The login's
// captcha code is issued through the login guard, because the image is made not to be
// machine-readable. Password hashing dominates the login; see bench/README.md.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "core/app_factory.hpp"
#include "core/services.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Measures how many captcha fetches and teacher logins per second the application handles when
// requests are passed to it directly. call builds one request and returns its response; per_second
// runs a callback on several threads at once and divides the number of calls by the wall time.
// main sets up a temporary program folder with one teacher account, then runs both workloads with
// one and two threads. All threads share the same application and services.
tv::http::Response call(const tv::http::App& app, const std::string& method,
                        const std::string& target, const std::string& body,
                        const std::string& address) {
    auto req = tv::http::Request::make(method, target);
    req.body = body;
    req.remote_addr = address;
    // Requests without a body, such as the captcha fetches, go out without a content type.
    if (!body.empty()) req.headers.set("Content-Type", "application/json");
    return app.handle(req);
}

template <typename Fn>
double per_second(int threads, int per_thread, Fn&& one) {
    // Atomic because every thread may add to it at the same time.
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // The threads share one callback object, so it must bear concurrent calls. It gets the
        // thread and iteration numbers to build values that differ between calls.
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                if (!one(t, i)) ++failures;
        });
    }
    for (auto& th : pool) th.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failures) std::printf("  (%d failures)\n", failures.load());
    // Failed calls count towards the rate too, which is why their number is printed first. Two
    // threads with 60 calls each in 4 s give 30 per second.
    return threads * per_thread / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int captchas = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int logins = argc > 2 ? std::atoi(argv[2]) : 60;
    tv::log::set_console_echo(false);

    std::string pattern = "/tmp/tv_bench_login_XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const std::filesystem::path dir = pattern;
    {
        tv::core::Services services(tv::Paths::for_program_folder(dir));
        (void)services.accounts().ensure_directories();
        tv::data::NewTeacher t;
        t.username = "bench";
        t.password = "bench-password";
        // The login rounds need this account, so nothing is timed without it.
        if (!services.accounts().create_teacher_account(t).ok) return 1;
        auto app = tv::core::build_app(services, "bench-secret");

        std::printf("captcha fetches (GET /api/captcha), %d per thread\n", captchas);
        for (int threads : {1, 2}) {
            const double rate = per_second(threads, captchas, [&](int t, int i) {
                // Fetches are limited per address: each one comes from its own.
                const std::string address = "10.2." + std::to_string(t) + "." + std::to_string(i);
                return call(*app, "GET", "/api/captcha", "", address).status == 200;
            });
            // Scaled by the thread count to give the time one thread spends per call: 2 threads at
            // 1000 per second are 2 ms each.
            std::printf("  %d thread(s): %8.0f /s  (%.2f ms each per thread)\n", threads, rate,
                        1000.0 * threads / rate);
            // Stands after the rate is taken, so this time is not charged to the round.
            tv::log::drain();
        }

        std::printf("login round trips (captcha fetch + POST /api/login/teacher), %d per thread\n",
                    logins);
        for (int threads : {1, 2}) {
            const double rate = per_second(threads, logins, [&](int t, int i) {
                // Uses another prefix than the fetches above, so the logins do not share addresses
                // with them.
                const std::string address = "10.1." + std::to_string(t) + "." + std::to_string(i);
                // The fetched image is dropped, but its cost belongs to the round trip. The token
                // used for the login comes from the guard, for a code that is known.
                if (call(*app, "GET", "/api/captcha", "", address).status != 200) return false;
                const std::string token = services.login_guard->issue_captcha("1234");
                const std::string body = R"({"username":"bench","password":"bench-password",)"
                                         R"("captcha_token":")" +
                                         token + R"(","captcha_code":"1234"})";
                auto r = call(*app, "POST", "/api/login/teacher", body, address);
                // The status alone is not enough: the body must also contain the success flag,
                // spelled exactly like this without a space.
                return r.status == 200 && r.body.find("\"success\":true") != std::string::npos;
            });
            std::printf("  %d thread(s): %8.1f /s  (%.1f ms each per thread)\n", threads, rate,
                        1000.0 * threads / rate);
            tv::log::drain();
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
