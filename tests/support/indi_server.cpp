/*
 * Runs indiserver for tests, with a private home folder holding its Unix socket and log, on a
 * given or freshly chosen port. driverPids finds the server's live child processes through /proc,
 * keyed by program name. log returns the server's error output, and waitUntilListening polls the
 * TCP port until a connect succeeds or time runs out.
 */
#include "support/indi_server.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace test_support {

namespace {

std::vector<std::string> commandLine(int port, const std::filesystem::path& home,
                                     const std::vector<std::string>& drivers) {
    // Drivers follow the options as further arguments; the Unix socket lives in the private home
    // so concurrent servers do not share one.
    std::vector<std::string> argv{"indiserver", "-p", std::to_string(port), "-u", (home / "sock").string()};
    argv.insert(argv.end(), drivers.begin(), drivers.end());
    return argv;
}

} // namespace

// freePort() gives 0 when no port could be had, and that 0 is passed straight on.
IndiServer::IndiServer(const std::vector<std::string>& drivers) : IndiServer(drivers, freePort()) {}

// home_ is used to build process_, so it has to be initialized before process_. pid_ is read once
// the process is started.
IndiServer::IndiServer(const std::vector<std::string>& drivers, int port)
    : port_(port), process_(commandLine(port_, home_.path(), drivers), {{"HOME", home_.path().string()}},
                            (home_.path() / "indiserver.log").string()),
      pid_(process_.pid()) {}

std::map<std::string, pid_t> IndiServer::driverPids() const {
    std::map<std::string, pid_t> drivers;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only numeric entries in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        // Keeps only direct children of the server, and skips zombies.
        if (parent != pid_ || state == 'Z') continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string argv0;
        std::getline(cmdline, argv0, '\0');
        // Two drivers with the same program name share one key, and the later directory entry
        // wins.
        drivers[std::filesystem::path(argv0).filename().string()] = static_cast<pid_t>(std::atol(name.c_str()));
    }
    return drivers;
}

// Empty when the .err file beside the log path does not exist.
std::string IndiServer::log() const {
    std::ifstream in(home_.path() / "indiserver.log.err");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IndiServer::waitUntilListening(std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // A failed socket() leaves s at -1, so connect fails and the loop just polls again after
        // 50 ms.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(s);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace test_support
