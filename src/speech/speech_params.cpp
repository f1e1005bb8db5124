/*
 * Checks the voice, rate and pitch texts of a request and converts rate and pitch between text and
 * number. The conversions to numbers do no checking themselves, so valid_rate or valid_pitch must
 * have passed first.
 */
#include "speech/speech_params.hpp"

namespace tv::speech {
namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// [+-] then 1 to 3 digits then the unit, nothing else.
bool signed_with_unit(std::string_view s, std::string_view unit) {
    // The length test also keeps the subtraction below from wrapping: "+%" has 2 characters, fewer
    // than the 3 needed.
    if (s.size() < 2 + unit.size() || !s.ends_with(unit)) return false;
    if (s.front() != '+' && s.front() != '-') return false;
    const std::string_view digits = s.substr(1, s.size() - 1 - unit.size());
    if (digits.empty() || digits.size() > 3) return false;
    for (char c : digits)
        if (!is_ascii_digit(c)) return false;
    return true;
}

int signed_number(std::string_view s, std::string_view unit) {
    int value = 0;
    // For "-15%" the slice is "15", value goes to 1, then 15, and the sign makes it -15. Three
    // digits at most cannot overflow an int.
    for (char c : s.substr(1, s.size() - 1 - unit.size())) value = value * 10 + (c - '0');
    return s.front() == '-' ? -value : value;
}

std::string signed_text(long long n, std::string_view unit) {
    // to_string brings its own minus. Beyond three digits the result no longer passes the checks:
    // 1000 gives "+1000%".
    std::string out = n >= 0 ? "+" : "";
    out += std::to_string(n);
    out += unit;
    return out;
}

}  // namespace

bool valid_voice(std::string_view voice) {
    if (voice.empty() || voice.size() > 64) return false;
    for (char c : voice) {
        const bool ok =
            is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool valid_rate(std::string_view rate) {
    return signed_with_unit(rate, "%");
}
bool valid_pitch(std::string_view pitch) {
    return signed_with_unit(pitch, "Hz");
}

int rate_percent(std::string_view rate) {
    return signed_number(rate, "%");
}
int pitch_hz(std::string_view pitch) {
    return signed_number(pitch, "Hz");
}

std::string rate_text(long long percent) {
    return signed_text(percent, "%");
}
std::string pitch_text(long long hz) {
    return signed_text(hz, "Hz");
}

}  // namespace tv::speech
