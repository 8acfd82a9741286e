#pragma once
// How Zeta's own server stands, for the windows that say it.

#include <string>

struct LocalServerState {
    enum class Phase { Off, Starting, Listening, Failed };
    Phase phase = Phase::Off;
    int port = 0;           // the port asked for (Starting, Failed) or bound (Listening)
    bool portInUse = false; // Failed: another program holds the port
    std::string reason;     // Failed: why, as the log says it
};
