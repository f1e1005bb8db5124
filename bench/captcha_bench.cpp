// Captcha drawing speed: N renders on one thread, then the same N split over two threads.
// Usage: tv_bench_captcha [renders=2000] [font file; default: fontconfig's sans-serif]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "accounts/captcha/renderer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Renders captcha codes through a caller-supplied draw function and prints the speed. measure
// splits the work over threads, lets each thread fill its own Run and adds these up after joining;
// report turns the sum into rates. main first proves that the renderer starts and can draw, then
// times it and the fallback drawing with one and two threads. The exit status is 2 for a bad count
// and 1 for a failed setup or any failed render.
struct Run {
    double seconds = 0;       // wall time for all threads
    double busy_seconds = 0;  // summed over threads
    long renders = 0, failures = 0, bytes = 0;
};

template <typename Draw>
Run measure(int threads, int total, Draw draw) {
    // Sized before the first thread starts, so references into it stay valid, and each thread
    // writes only its own slot without a lock.
    std::vector<Run> parts(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the thread runs; the rest may
        // be references because the threads are joined before this function returns.
        pool.emplace_back([&, t] {
            Run& part = parts[static_cast<std::size_t>(t)];
            // The first threads take the remainder: 5 renders on 2 threads become 3 and 2.
            const int count = total / threads + (t < total % threads ? 1 : 0);
            const auto begin = Clock::now();
            for (int i = 0; i < count; ++i) {
                char code[8];
                // Thread 1 at i = 100 gives 7919 + 3100 = 11019, so the code is "1019".
                std::snprintf(code, sizeof(code), "%04d", (t * 7919 + i * 31) % 10000);
                const auto png = draw(code);
                ++part.renders;
                if (png) {
                    part.bytes += static_cast<long>(png->size());
                } else {
                    ++part.failures;
                }
            }
            part.busy_seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        });
    }
    for (auto& th : pool) th.join();
    Run sum;
    sum.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const Run& p : parts) {
        sum.busy_seconds += p.busy_seconds;
        sum.renders += p.renders;
        sum.failures += p.failures;
        sum.bytes += p.bytes;
    }
    return sum;
}

void report(const char* what, int threads, const Run& r) {
    std::printf("%-9s %d thread%s  %6ld renders  %8.0f renders/s  %6.3f ms/render  %5ld B/png%s\n",
                what, threads, threads == 1 ? " " : "s", r.renders, r.renders / r.seconds,
                1000 * r.busy_seconds / static_cast<double>(r.renders),
                r.renders > 0 ? r.bytes / r.renders : 0L, r.failures > 0 ? "  FAILURES" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::string font = argc > 2 ? argv[2] : "";
    if (total <= 0) {
        std::fprintf(stderr, "renders must be a positive number\n");
        return 2;
    }
    std::string error;
    auto renderer = tv::captcha::Renderer::create(font, &error);
    if (!renderer) {
        std::fprintf(stderr, "cannot start the renderer: %s\n", error.c_str());
        return 1;
    }
    // This untimed render can report its error text; the timed calls below only count failures.
    if (!renderer->render("0000", &error)) {
        std::fprintf(stderr, "cannot draw a captcha: %s\n", error.c_str());
        return 1;
    }
    std::printf("%u hardware threads\n", std::thread::hardware_concurrency());
    const auto drawn = [&](const char* code) { return renderer->render(code); };
    const auto plain = [](const char* code) { return tv::captcha::render_fallback_png(code); };
    bool failed = false;
    for (int threads : {1, 2}) {
        const Run r = measure(threads, total, drawn);
        report("captcha", threads, r);
        failed = failed || r.failures > 0;
    }
    for (int threads : {1, 2}) {
        const Run r = measure(threads, total, plain);
        report("fallback", threads, r);
        failed = failed || r.failures > 0;
    }
    return failed ? 1 : 0;
}
