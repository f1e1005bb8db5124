#pragma once
// Error values of the data store: a Result carries a value or the failure text; an Outcome is
// the (flag, message) pair that the API passes on as the response's "message".
#include <string>
#include <utility>
#include <variant>

namespace tv::data {

template <typename T = std::monostate>
class [[nodiscard]] Result {
  public:
    static Result success(T value = T{}) { return Result(true, std::move(value), {}); }
    static Result failure(std::string error) { return Result(false, T{}, std::move(error)); }

    bool ok() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    // A failed result holds a default-constructed value.
    const T& value() const& noexcept { return value_; }
    T& value() & noexcept { return value_; }
    T&& value() && noexcept { return std::move(value_); }
    const std::string& error() const noexcept { return error_; }

  private:
    Result(bool ok, T value, std::string error)
        : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}

    bool ok_ = false;
    T value_{};
    std::string error_;
};

using Status = Result<>;

// Why an operation said no, so routes can pick their status code without parsing messages.
enum class Failure {
    none,
    invalid_input,      // e.g. a user name that cannot name a folder
    not_found,          // no record with that key
    conflict,           // user name, e-mail or phone already taken
    store_unavailable,  // accounts.json could not be loaded
    save_failed,        // accounts.json could not be written; the previous file stays
    files_failed,       // the record change is saved, but a folder could not be made or removed
};

struct [[nodiscard]] Outcome {
    bool ok = false;
    std::string message;
    Failure failure = Failure::none;

    static Outcome success(std::string message) {
        return {true, std::move(message), Failure::none};
    }
    static Outcome refused(Failure why, std::string message) {
        return {false, std::move(message), why};
    }
};

}  // namespace tv::data
