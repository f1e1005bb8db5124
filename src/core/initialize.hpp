#pragma once
// Bringing the program folder and the data store up at start.
#include "common/paths.hpp"
#include "data_manager/data_store.hpp"

namespace tv::core {

// Copies the shipped defaults into the program folder without overwriting user data
// (empty or broken shared template files excepted). Throws on failure.
void initialize_folders(const Paths& paths);

// Creates the data folders, loads the accounts, prints the account list and ensures an
// administrator. A data-store failure prints the fatal line and returns false (the caller
// exits with code 1). Failures outside the data store throw.
bool initialize_system(const Paths& paths, data::DataStore& store);

}  // namespace tv::core
