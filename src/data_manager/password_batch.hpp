#pragma once
// Hashing the passwords of a batch of students. One salted hash costs tens of milliseconds
// on purpose, so a batch hashes each distinct password once, on all cores, before any file
// lock is taken.
#include <map>
#include <string>
#include <vector>

namespace tv::data {

// The salted hash of every distinct password among `passwords`. Students of one batch who
// share a password (usually the default one) share its hash.
std::map<std::string, std::string> hash_distinct(const std::vector<std::string>& passwords);

}  // namespace tv::data
