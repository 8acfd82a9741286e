#pragma once
// How a driver run with indigo_start_subprocess stands, for the windows that show it.
//
// A driver that ends without being asked to (it crashed, or was killed from outside) is
// started again on its own after kDriverRestartPause, its devices defined anew as at its
// first start; within any kDriverRestartSpell it is started again at most kDriverRestarts
// times, and when it ends once more it is left ended, with a log line that says so. A driver
// dropped for what it sent is not started again either. The entry stays in use until it is
// killed; killing it ends a pending start.

#include "indigo/indigo_driver.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace zeta::indigo {

enum class SubprocessState {
    Running,    // the driver's process runs
    Restarting, // it ended; started again at the end of the pause
    Ended,      // it ended and is not started again (why says so)
};

struct SubprocessStatus {
    SubprocessState state = SubprocessState::Running;
    pid_t pid = 0;     // the process now running, or the last one
    int restarts = 0;  // times it was started again within the last kDriverRestartSpell
    std::string ended; // how its last process ended: "exited with status 3", "was killed by signal 9"
    std::string why;   // Ended: why it is not started again
};

inline constexpr int kDriverRestarts = 5;
inline constexpr std::chrono::seconds kDriverRestartSpell{60};
inline constexpr std::chrono::milliseconds kDriverRestartPause{500};

// None for an entry that is not in use.
std::optional<SubprocessStatus> subprocessStatus(const indigo_subprocess_entry* entry);

} // namespace zeta::indigo
