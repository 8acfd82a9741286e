#pragma once
// How Zeta's own server stands, for the windows that say it, and whether new settings need
// it restarted.

#include <string>

// What the server is run with, as the settings give it: the port (0: any free port) and the
// name and type it is published under.
struct LocalServerSettings {
    int port = 0;
    std::string name;
    std::string type;
    bool operator==(const LocalServerSettings&) const = default;
};

struct LocalServerState {
    enum class Phase { Off, Starting, Listening, Failed };
    Phase phase = Phase::Off;
    int port = 0;                 // the port asked for (Starting, Failed) or bound (Listening)
    bool portInUse = false;       // Failed: another program holds the port
    std::string reason;           // Failed: why, as the log says it
    LocalServerSettings settings; // Starting, Listening: what the run was started with
    bool clients = false;         // other programs are connected to it now
};

// Whether the server must be restarted to run with wanted: a server that does not listen is
// always started again (that is how it tries again); a running one only when what it runs with
// changes, so that its clients keep their connections. A port-0 server keeps the port it got.
bool serverRestartNeeded(const LocalServerState& state, const LocalServerSettings& wanted);
