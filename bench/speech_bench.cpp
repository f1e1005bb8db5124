// Speech in-process: the offline voice turning 200 Chinese characters into MP3 (goal: under
// 1 s), and the style list with 50 custom styles on disk (goal: under 5 ms). Prints the
// median and the slowest of several runs of each.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "common/text.hpp"
#include "speech/offline_engine.hpp"
#include "speech/voice_styles.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Times two speech tasks against a goal: turning a fixed text into MP3 with the offline voice, and
// listing the voice styles of a folder with 50 custom ones. main collects one duration per run,
// and report sorts them and prints the verdict. A voice that is unavailable or fails ends the
// program with status 1 before the style part.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> v, double goal_ms) {
    std::sort(v.begin(), v.end());
    const double median = v[v.size() / 2];
    // The median alone decides between ok and MISSED; a single slow run shows up only in the
    // slowest figure.
    std::printf("%-44s median %8.2f ms  slowest %8.2f ms  goal < %g ms  %s\n", what, median,
                v.back(), goal_ms, median < goal_ms ? "ok" : "MISSED");
}

// A classroom text: sentences with their punctuation, cut to exactly 200 characters.
std::string two_hundred_characters() {
    const std::string lesson =
        "同学们好，今天我们一起学习古诗《静夜思》。这首诗是唐代诗人李白写的。床前明月光，"
        "疑是地上霜。举头望明月，低头思故乡。诗人在安静的夜晚看到明亮的月光，想起了远方的家乡。"
        "请大家先自己读一遍，注意每个字的读音，再想一想诗人当时的心情。读完以后，我们分小组"
        "讨论：你在什么时候也会想家？把你的想法写在练习本上，下课前交给老师。";
    std::string text;
    while (tv::text::length(text) < 200) text += lesson;
    // Whole copies of the lesson are added until there are at least 200 characters, then the
    // surplus is cut. Both calls count characters, not bytes, since a Chinese character takes
    // three bytes in UTF-8.
    return tv::text::left(text, 200);
}

}  // namespace

int main() {
    tv::log::set_console_echo(false);

    tv::speech::OfflineEngine engine;
    if (!engine.available()) {
        std::printf("offline voice unavailable: %s\n", engine.unavailable_reason().c_str());
        return 1;
    }
    tv::speech::SpeechParams params;
    params.text = two_hundred_characters();
    std::vector<double> speak;
    std::size_t bytes = 0;
    // There is no warm-up, so the first synthesis is among the seven values; the median is the
    // fourth after sorting.
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        const auto r = engine.synthesize(params);
        speak.push_back(ms_since(start));
        // Checked after the clock is read, so the check is not timed. A failed run ends the
        // program because its duration says nothing about speech.
        if (!r.ok) {
            std::printf("synthesis failed: %s\n", r.error.c_str());
            return 1;
        }
        bytes = r.audio.size();
    }
    report("offline voice, 200 characters to MP3", speak, 1000);
    // The length is worked out from the size, at 48000 bits per second: 60000 bytes are 480000
    // bits, or 10 s.
    std::printf("  (%zu characters, %zu bytes of MP3, about %.1f s of speech)\n",
                tv::text::length(params.text), bytes, bytes * 8.0 / 48000);

    std::string pattern = "/tmp/tv_bench_styles_XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const std::filesystem::path styles = pattern;
    // Each style is a folder of its own with a features.json. The pitch runs from 120 to 169 and
    // the rate from 130 to 179, so no two files are alike.
    for (int i = 0; i < 50; ++i) {
        const auto dir = styles / ("自定义风格" + std::to_string(i));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "features.json")
            << R"({"pitch_mean": )" << 120 + i << R"(, "speech_rate": )" << 130 + i
            << R"(, "voice": "zh-CN-XiaoxiaoNeural"})";
    }
    std::vector<double> list;
    std::size_t entries = 0;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        // Only the number of entries is kept, for the line printed after the timings.
        entries = tv::speech::list_styles(styles).size();
        list.push_back(ms_since(start));
    }
    report("style list with 50 custom styles", list, 5);
    std::printf("  (%zu entries)\n", entries);
    std::filesystem::remove_all(styles);
    return 0;
}
