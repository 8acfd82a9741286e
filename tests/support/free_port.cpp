#include "support/free_port.h"

#include <arpa/inet.h>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace test_support {

namespace {

// The system hands ports of this range to outgoing connections. A port taken from it can go to
// another test's client the moment it is let go: between this check and the server's bind, or
// while a server restarts on it, and the server then cannot listen.
std::pair<int, int> outgoingRange() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768, high = 60999;
    in >> low >> high;
    return {low, high};
}

bool bindable(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Without SO_REUSEADDR: a port with connections still closing is passed over too.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// Lock files that keep a port to the test process that chose it, so that tests running at once
// never choose the same one. Held until the process ends.
std::mutex heldMutex;
std::vector<int> held;

bool claim(const std::filesystem::path& folder, int port) {
    const std::string path = (folder / (std::to_string(port) + ".lock")).string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    std::lock_guard lock(heldMutex);
    held.push_back(fd);
    return true;
}

// A port the system picks, for a machine whose outgoing range leaves no other.
int anyPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace

int freePort() {
    auto [low, high] = outgoingRange();
    // Below the outgoing range when it leaves room, else above it.
    int first = 20000, last = low - 1;
    if (last - first < 2000) {
        first = high + 1;
        last = 65535;
    }
    if (last - first < 2000) return anyPort();
    // One folder for every test program: each has a temporary folder of its own.
    const std::filesystem::path folder = "/tmp/zeta-test-ports";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ::chmod(folder.c_str(), 01777);
    std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    const int count = last - first + 1;
    const int start = static_cast<int>(random() % static_cast<unsigned>(count));
    for (int i = 0; i < count; ++i) {
        const int port = first + (start + i) % count;
        if (!bindable(port)) continue;
        if (!claim(folder, port)) continue;
        // Checked again once held: another process may have bound it in between.
        if (bindable(port)) return port;
    }
    return 0;
}

int connectSmallReader(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int small = 16 << 10;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace test_support
