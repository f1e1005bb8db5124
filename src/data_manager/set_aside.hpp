#pragma once
// Keeping an unreadable data file before a save replaces it.
#include <filesystem>

namespace tv::data {

// Copies the file to "<file>.corrupt-YYYYMMDD_HHMMSS" (keeping its time) and prints where it
// went, so the save that replaces it does not destroy what a person may still recover by
// hand. Nothing happens when the file does not exist.
void set_aside(const std::filesystem::path& file);

}  // namespace tv::data
