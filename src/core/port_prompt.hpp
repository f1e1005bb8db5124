#pragma once
// The port choice of the desktop start: the automatic choice first, then, when neither
// port can be bound, the operator's port from a dialog.
#include <functional>
#include <optional>
#include <string_view>

#include "core/ports.hpp"
#include "core/startup_dialogs.hpp"

namespace tv::core {

inline constexpr std::string_view kPortDialogTitle = "端口选择";
inline constexpr std::string_view kPortDialogPrompt =
    "端口都被占用，请输入自定义端口（例如 8080）:";
inline constexpr int kLowestCustomPort = 1024;
inline constexpr int kHighestCustomPort = 65535;

struct PortOutcome {
    PortChoice ports;
    std::optional<int> exit_code;  // set when start-up ends here (cancelled: 0, failed: 1)
};

// A port P from the dialog gives HTTP P and HTTPS P+1, both taken as usable untested.
PortOutcome choose_ports_asking(const PortRequest& req, const std::function<bool(int)>& usable,
                                StartupDialogs& dialogs);

}  // namespace tv::core
