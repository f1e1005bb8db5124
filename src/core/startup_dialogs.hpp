#pragma once
// What start-up asks of the desktop toolkit: the port question and the error messages.
// The Qt build provides the real dialogs; tests give their own.
#include <optional>
#include <string>

namespace tv::core {

class StartupDialogs {
  public:
    virtual ~StartupDialogs() = default;
    // A whole number from min to max, or nullopt when the operator cancels. Throws when the
    // dialog cannot be shown.
    virtual std::optional<int> ask_integer(const std::string& title, const std::string& prompt,
                                           int min, int max) = 0;
    // A modal error message; returns once the operator has dismissed it.
    virtual void show_error(const std::string& title, const std::string& text) = 0;
};

}  // namespace tv::core
