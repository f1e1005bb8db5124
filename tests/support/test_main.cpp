#include <gtest/gtest.h>

#include "common/log.hpp"

int main(int argc, char** argv) {
    // Tests print through the log capture too; keep the runner's output readable.
    tv::log::set_console_echo(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
