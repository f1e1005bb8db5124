// A batch add of 50 students (what a class import sends) against a real account file:
// once with every student on the default password, once with 50 different passwords,
// which hashes 50 times on all cores. Goal: well under a second on the school PC.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "data_manager/accounts.hpp"
#include "data_manager/class_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double batch_ms(tv::data::ClassStore& store, int round, bool own_passwords) {
    tv::Json batch = tv::Json::array();
    for (int i = 0; i < 50; ++i) {
        tv::Json s = {{"id", "R" + std::to_string(round) + "-" + std::to_string(i)},
                      {"class", "一班"}};
        if (own_passwords) s["password"] = "pw-" + std::to_string(i);
        batch.push_back(std::move(s));
    }
    const auto start = Clock::now();
    const auto outcome = store.batch_update_students(batch);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!outcome.ok) std::fprintf(stderr, "batch failed: %s\n", outcome.message.c_str());
    return ms;
}

}  // namespace

int main() {
    std::string pattern = "/tmp/tv_bench_batch_XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    {
        tv::data::AccountStore accounts(tv::Paths::for_program_folder(pattern), "860297");
        tv::data::ClassStore classes(accounts);
        for (int round = 0; round < 3; ++round) {
            std::printf("round %d: 50 students, default password: %7.1f ms\n", round,
                        batch_ms(classes, round * 2, false));
            std::printf("round %d: 50 students, own passwords:    %7.1f ms\n", round,
                        batch_ms(classes, round * 2 + 1, true));
            tv::log::drain();
        }
    }
    std::filesystem::remove_all(pattern);
    return 0;
}
