#pragma once
// Why the local server is not listening, for the windows that say so.

#include <optional>
#include <string>

namespace zeta::indigo {

struct ServerStartFailure {
    bool portInUse = false; // another program holds the port
    std::string reason;     // as the log line says it ("cannot listen on port 7766: Address already in use")
};

// What kept the last indigo_server_start from listening; none once a start has listened.
std::optional<ServerStartFailure> lastServerStartFailure();

// Whether the server could take the port now (no other program holds it), asked without the
// log line a start that cannot bind writes.
bool serverPortFree(int port);

} // namespace zeta::indigo
