/*
 * Gives each test its own directory under /tmp with Paths built on it, and deletes it afterwards.
 * The log is emptied in SetUp and again by every printed() call, so a test sees only new output. A
 * fixture that overrides SetUp must call this one before using paths_.
 */
#pragma once
// A fresh program folder per test, and access to what the code printed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/log.hpp"
#include "common/paths.hpp"

namespace tv::data::testing {

class ProgramFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = "/tmp/tv_data_manager_XXXXXX";
        // mkdtemp writes the final name over the X characters, so dir_ can only be set afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        paths_ = Paths::for_program_folder(dir_);
        log::drain();
    }

    void TearDown() override {
        // With an error code, a failed removal doesn't throw.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Everything printed since the last call.
    static std::string printed() {
        std::string all;
        for (const std::string& piece : log::drain()) all += piece;
        return all;
    }

    static std::string read_text(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void write_text(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::filesystem::path dir_;
    Paths paths_;
};

}  // namespace tv::data::testing
