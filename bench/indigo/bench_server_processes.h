#pragma once
// The two servers the wire benchmarks set side by side, each a process of its own running the
// benchmark driver: Zeta's (zeta_bench_server) and indiserver; and what /proc says of them.

#include "support/free_port.h"
#include "support/indi_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/types.h>

namespace zeta::bench {

// One server process with the driver.
class Server {
public:
    virtual ~Server() = default;
    virtual int port() const = 0;
    virtual pid_t pid() const = 0;
};

class ZetaServer final : public Server {
public:
    ZetaServer()
        : port_(test_support::freePort()),
          process_({ZETA_BENCH_SERVER, std::to_string(port_), ZETA_BENCH_DRIVER}, {{"HOME", home_.path().string()}},
                   (home_.path() / "server.log").string()) {}
    int port() const override { return port_; }
    pid_t pid() const override { return process_.pid(); }

private:
    test_support::TempDir home_{"zeta-bench-server"};
    int port_;
    test_support::Process process_;
};

class PeerServer final : public Server {
public:
    PeerServer() : server_({ZETA_BENCH_DRIVER}) {}
    int port() const override { return server_.port(); }
    pid_t pid() const override { return server_.pid(); }
    bool running() { return server_.running(); }

private:
    test_support::IndiServer server_;
};

// A line of /proc/PID/status in bytes ("VmRSS", "VmHWM"), or as it stands ("Threads").
inline double statusBytes(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return 1024.0 * std::atof(line.c_str() + key.size() + 1);
    return 0;
}

} // namespace zeta::bench
