// Batch add of private students in-process: a class of 50 with the default password (one
// shared hash) and with 50 different passwords (hashed on all cores), against hashing the 50
// one after another. Prints the median of five runs of each.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "classes/private_students_api.hpp"
#include "common/crypto.hpp"
#include "common/log.hpp"
#include "data_manager/data_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Times adding classes of 50 students through the API, first without passwords and then with a
// different one for each student, and compares this with 50 direct hash calls in a row. batch
// builds the rows before the clock starts, and median condenses the runs. All batches go into the
// same store, so their ids must not repeat.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's list alone. The list must not be empty; of five
// values it returns the third.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

tv::Json batch(int run, bool own_passwords) {
    tv::Json rows = tv::Json::array();
    for (int i = 0; i < 50; ++i) {
        tv::Json row = {{"id", "r" + std::to_string(run) + "-" + std::to_string(i)},
                        {"name", "学生"}};
        // Steps of 100 leave room for 50 rows, so no password repeats between runs: run 10 uses
        // pw-1000 to pw-1049, run 11 starts at pw-1100.
        if (own_passwords) row["password"] = "pw-" + std::to_string(run * 100 + i);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

int main() {
    tv::log::set_console_echo(false);
    std::string pattern = "/tmp/tv_bench_students_XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const auto paths = tv::Paths::for_program_folder(pattern);
    {
        tv::data::DataStore store(paths);
        tv::classes::PrivateStudentsApi api(store);
        const std::optional<std::string> teacher = "bench";
        for (bool own : {false, true}) {
            std::vector<double> times;
            for (int run = 0; run < 5; ++run) {
                // The first pass uses runs 0 to 4 and the second 10 to 14, so the second adds new
                // ids instead of meeting students already stored.
                const tv::Json rows = batch(run + (own ? 10 : 0), own);
                const auto start = Clock::now();
                const auto answer = api.batch_add(teacher, &rows);
                times.push_back(ms_since(start));
                // A failed batch is reported but its time still enters the median.
                if (answer.status != 200) std::fprintf(stderr, "%s\n", answer.body.dump().c_str());
            }
            std::printf("batch of 50, %s: median %.0f ms\n",
                        own ? "50 different passwords" : "default password", median(times));
        }
        std::vector<double> times;
        for (int run = 0; run < 3; ++run) {
            const auto start = Clock::now();
            // The same number of hashes as a batch with own passwords, but all on this one thread.
            for (int i = 0; i < 50; ++i) (void)tv::crypto::hash_password("pw-" + std::to_string(i));
            times.push_back(ms_since(start));
        }
        std::printf("50 hashes one after another: median %.0f ms\n", median(times));
    }
    std::filesystem::remove_all(pattern);
    return 0;
}
