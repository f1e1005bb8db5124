// The public and shared folder lists over a school-sized courseware tree: 30 teachers with 200
// folders each (40 activities of 5 folders: the activity, 3 lessons, 1 exercise below one of
// them), every folder with its meta file and a few pages. Times the walk the lists would make on
// every request without an index, the index's own build, a list answered from the index, and
// the same lists as whole in-process requests. See bench/README.md.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/log.hpp"
#include "core/app_factory.hpp"
#include "core/services.hpp"
#include "workspace/courseware.hpp"
#include "workspace/flag_index.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds a temporary tree of teacher folders with permission flags and times how long it takes to
// list the flagged ones: by walking the tree, through FlagIndex objects with different settings,
// and through whole requests to the application. time_runs hands its sorted durations to report,
// which picks the figures by position. The tree has to be complete before the first timing, and it
// is deleted only after the services using it are gone.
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

void report(const std::string& what, const std::vector<double>& ms) {
    // Needs a sorted list with at least one entry. With 20 runs the median is entry 10, the upper
    // of the two middle values.
    std::printf("  %-58s median %8.3f ms   min %8.3f ms   max %8.3f ms  (%zu runs)\n", what.c_str(),
                ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
}

// The temporary stream closes at the end of the statement, so the file is written out on return.
// The parent folder must exist, because a stream does not create it.
void write(const stdfs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

void folder(const stdfs::path& p, const tv::Json& meta) {
    stdfs::create_directories(p);
    write(p / ".task.json", tv::json::dump(meta));
    for (int i = 0; i < 3; ++i) write(p / ("page_" + std::to_string(i) + ".html"), "<p>x</p>");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    const int teachers = argc > 2 ? std::atoi(argv[2]) : 30;
    tv::log::set_console_echo(false);

    // mkdtemp overwrites the six X characters in place, so it needs a writable string; afterwards
    // pattern holds the real path.
    std::string pattern = "/tmp/tv_bench_flags_XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const stdfs::path dir = pattern;
    {
        // The inner block makes the application and the services end before their folder is
        // removed below.
        tv::core::Services services(tv::Paths::for_program_folder(dir));
        (void)services.accounts().ensure_directories();
        const tv::Paths& paths = services.paths;
        std::size_t folders = 0;
        for (int t = 0; t < teachers; ++t) {
            const stdfs::path home = paths.template_folder() / ("teacher" + std::to_string(t));
            for (int a = 0; a < 40; ++a) {
                // One activity in eight is public, one in ten shared, one in four open to students.
                const stdfs::path act = home / ("活动_" + std::to_string(a));
                // Each teacher gets 5 public activities (0, 8, 16, 24, 32), 4 shared and 10 open
                // to students; activity 0 carries all three flags.
                folder(act, {{"name", "活动 " + std::to_string(a)},
                             {"public", a % 8 == 0},
                             {"allowOtherTeachers", a % 10 == 0},
                             {"allowPrivateStudents", a % 4 == 0},
                             {"description", "一节课的全部页面"}});
                for (int l = 0; l < 3; ++l)
                    folder(act / ("第" + std::to_string(l) + "课"), {{"name", "lesson"}});
                // Lies one level below lesson 0 and has an empty meta object, so it sets no flags
                // of its own.
                folder(act / "第0课" / "练习", tv::Json::object());
                // One activity, three lessons and one exercise; 30 teachers with 40 activities
                // each make 6000 folders.
                folders += 5;
            }
        }
        auto app = tv::core::build_app(services, "bench-secret");
        std::printf("flag index bench: %d teachers, %zu folders, %d runs each, folder %s\n",
                    teachers, folders, runs, dir.c_str());

        using tv::workspace::Permission;
        // Keeps the count of the last run, so it can be printed outside the timed part.
        std::size_t n = 0;
        report("walk: public folders of all teachers (no index)", time_runs(runs, [&] {
                   n = tv::workspace::get_all_accessible_folders(paths, Permission::Public).size();
               }));
        std::printf("    (%zu public folders)\n", n);
        report("walk: shared folders of all teachers (no index)", time_runs(runs, [&] {
                   n = tv::workspace::get_all_accessible_folders(paths,
                                                                 Permission::AllowOtherTeachers)
                           .size();
               }));
        // The folder teacher7 is created only when there are at least 8 teachers, as with the
        // default of 30.
        report("walk: public folders of one teacher (no index)", time_runs(runs, [&] {
                   (void)tv::workspace::get_all_accessible_folders(
                       paths, Permission::Public, tv::workspace::kDefaultMaxDepth, "teacher7");
               }));

        // cold and warm differ in the first duration: zero here, where each call is reported as a
        // build, and one hour in warm, where calls are reported as answers from the index.
        tv::workspace::FlagIndex cold(
            paths, {std::chrono::milliseconds(0), std::chrono::hours(1), false, false});
        report("index: build (one walk for both lists)",
               time_runs(runs, [&] { (void)cold.folders(Permission::Public, std::nullopt); }));
        // Has the same two durations as cold, but turns on the fourth setting and adds a zero
        // duration. Whether the watching held is asked after the runs.
        tv::workspace::FlagIndex watching(
            paths, {std::chrono::milliseconds(0), std::chrono::hours(1), false, true,
                    std::chrono::milliseconds(0)});
        report("index: build with every folder watched",
               time_runs(runs, [&] { (void)watching.folders(Permission::Public, std::nullopt); }));
        std::printf("    (watched: %s)\n", watching.watched() ? "yes" : "no, limit reached");
        // The call that follows is left out of the timing, so the two lists below are not charged
        // for filling this index.
        tv::workspace::FlagIndex warm(paths, {std::chrono::hours(1), std::chrono::hours(1), false});
        (void)warm.folders(Permission::Public, std::nullopt);
        // Ten times the runs (200 by default) give a short call more samples for its median.
        report("index: public folders of all teachers",
               time_runs(runs * 10, [&] { (void)warm.folders(Permission::Public, std::nullopt); }));
        report("index: shared folders of one teacher", time_runs(runs * 10, [&] {
                   (void)warm.folders(Permission::AllowOtherTeachers, std::string("teacher7"));
               }));

        // Hands the request straight to the application, so routing and the answer's text are
        // timed but no socket is.
        const auto request = [&](const std::string& target) {
            auto req = tv::http::Request::make("GET", target);
            req.remote_addr = "10.0.0.1";
            return app->handle(req);
        };
        (void)request("/api/public/folders");
        // One request is made beforehand without timing it, which keeps first-use costs out of
        // these figures.
        report("request: GET /api/public/folders (index warm)",
               time_runs(runs * 10, [&] { (void)request("/api/public/folders"); }));
        report("request: GET /api/public/folders?teacher=teacher7", time_runs(runs * 10, [&] {
                   (void)request("/api/public/folders?teacher=teacher7");
               }));
        // The encoded path is teacher7/活动_8, an activity that is public because 8 % 8 is 0.
        report("request: GET /api/public/folder-content (an activity)", time_runs(runs * 10, [&] {
                   (void)request("/api/public/folder-content?path=teacher7/%E6%B4%BB%E5%8A%A8_8");
               }));
        // Asks the task metadata directly, without a request, so this figure does not compare one
        // to one with those above.
        report("students: opened folders of one teacher (40 read)", time_runs(runs * 10, [&] {
                   (void)services.data->task_meta.get_student_accessible_folders("teacher7");
               }));
    }
    // With an error code remove_all does not throw on a file system error, and a failed cleanup
    // leaves the exit status at 0.
    std::error_code ec;
    stdfs::remove_all(dir, ec);
    return 0;
}
