#pragma once
// What the routes of every subsystem share: the folders and the stores. One instance per
// process, made by start-up (tests make their own over a temporary program folder).
#include <memory>

#include "common/paths.hpp"
#include "data_manager/accounts.hpp"

namespace tv::core {

struct Services {
    explicit Services(Paths p)
        : paths(std::move(p)), accounts(std::make_unique<data::AccountStore>(paths)) {}
    Paths paths;
    std::unique_ptr<data::AccountStore> accounts;
};

}  // namespace tv::core
