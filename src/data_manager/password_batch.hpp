#pragma once
// Hashing many passwords at once (batch adds of students): each distinct password is hashed
// once, on as many threads as the machine has cores, so a class of 50 is stored quickly.
#include <string>
#include <vector>

namespace tv::data {

// The stored forms, one per given password, in the same order. Equal passwords of one
// batch share one salted hash.
std::vector<std::string> hash_passwords(const std::vector<std::string>& passwords);

}  // namespace tv::data
