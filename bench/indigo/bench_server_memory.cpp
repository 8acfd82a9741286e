// What a hostile client can make a server hold: Zeta's server (zeta_bench_server, which keeps
// its log lines as the application does) against indiserver, each fresh, running the benchmark
// driver, under the same client in the same run. A figure is the server's peak resident
// memory under that client over its resident memory at rest before it, in MB (the high-water
// mark is reset at rest; what the libraries alone take differs between the two and is no
// client's doing; stderr gives both figures whole). Where indiserver has no such path (HTTP),
// or dies under the client, the line sets Zeta's figure against the limit instead: one frame
// over its memory at rest.
//
// - server_memory_unusable_messages: 50 messages whose state attribute is 900 kB of junk,
//   each sent again on a new connection when the server closed the last one.
// - server_memory_oversized_blob: three clients at once each send a BLOB declared 100 bytes
//   long with 32 MB of base64 behind it.
// - server_memory_http_readers: 40 HTTP GETs of a 24 MB frame's URL that read nothing
//   (Zeta only, against the limit; at rest it holds that frame).
// - server_memory_slow_http_readers: 40 HTTP GETs (4 in a short run) that read nothing, each of a new 24 MB
//   frame's URL (Zeta only, against its bound of 256 MiB and two frames).
// - server_memory_idle_connections: 2000 clients that send getProperties and then nothing;
//   stderr gives each server's thread count at the peak.
// - server_memory_unread_frames: a client that asks for every frame and reads none, while
//   another reads 24 MB frames one after another until the server drops the first (at most
//   40); stderr gives the frames and seconds to the drop and the memory a second after it.
// - server_memory_after_unread_frames: the same run; what the server still holds over its rest
//   once that client has gone and the reader has had one frame more (at least 1 MB counted).
// - server_memory_after_http_readers: 30 HTTP readers of 3 frames (ten of each, a new frame
//   asked for while the last one's readers wait), each then reading its frame whole; the
//   figure is the server's resident memory 60 s after they have all gone, and the peer its
//   resident memory at rest with the first frame, before them (target: at most 1.2 times it).
// Targets are 1: at or below the peer's figure (the last line's 0.83: at most 1.2 times the
// rest). --quick: every client does a tenth or less, and the 60 s are one.

#include "bench_frames.h"
#include "bench_server_processes.h"
#include "bench_wire_support.h"
#include "support/bench_figures.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zeta::bench::Clock;
using zeta::bench::connectTo;
using zeta::bench::kDriverDevice;
using zeta::bench::PeerServer;
using zeta::bench::sendAll;
using zeta::bench::Server;
using zeta::bench::statusBytes;
using zeta::bench::ZetaServer;

constexpr std::size_t kFrameBytes = 24'000'000; // 4000 x 3000, 16 bits
constexpr double kMB = 1e6;
// How much each client does: in a full run, or in a short one (--quick).
struct Scale {
    int unusableMessages = 50; // indiserver reads such a message at about 2 MB/s
    std::size_t oversizedBytes = 32'000'000;
    int httpReaders = 40;
    int idleClients = 2000;
    int unreadFrames = 40;
    int readersPerFrame = 10;
    std::chrono::seconds afterReaders{60};
};
constexpr Scale kQuickScale{5, 4'000'000, 4, 50, 3, 1, std::chrono::seconds(1)};

// A socket closed when it goes.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&&) = delete;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Reads until the text holds the marker; what was read, or nothing after the time given.
std::optional<std::string> readUntil(int fd, const std::string& marker, Clock::duration patience = 60s) {
    std::string text;
    std::vector<char> buffer(1 << 20);
    const auto end = Clock::now() + patience;
    while (text.find(marker) == std::string::npos) {
        if (Clock::now() > end) return std::nullopt;
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return std::nullopt;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return text;
}

std::string frameRequest(std::size_t bytes) {
    return std::string("<newNumberVector device='") + kDriverDevice + "' name='FRAME'><oneNumber name='BYTES'>" +
           std::to_string(bytes) +
           "</oneNumber><oneNumber name='COUNT'>1</oneNumber><oneNumber name='INLINE'>0</oneNumber>"
           "</newNumberVector>\n";
}

// A client that has heard the driver's frame property, and so the whole driver.
std::optional<Socket> handshake(int port, const std::string& extra = {}, bool small = false) {
    Socket socket = small ? Socket(test_support::connectSmallReader(port)) : Socket(connectTo(port, 10s));
    if (socket.fd() < 0) return std::nullopt;
    if (!sendAll(socket.fd(), extra + "<getProperties version='1.7'/>\n")) return std::nullopt;
    if (!readUntil(socket.fd(), "name=\"FRAME\"")) return std::nullopt;
    return socket;
}

void resetPeak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// Whether the server still holds the connection whose client end is this socket: its socket
// in /proc/net/tcp (by the two ports) is among the server's descriptors.
bool serverHolds(pid_t pid, int clientFd, int serverPort) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(clientFd, reinterpret_cast<sockaddr*>(&local), &length);
    const unsigned clientPort = ntohs(local.sin_port);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    std::string inode;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits, uid, timeout, node;
        fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            node;
        const auto port = [](const std::string& address) {
            return static_cast<unsigned>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
        };
        if (port(localAddress) == static_cast<unsigned>(serverPort) && port(remoteAddress) == clientPort) inode = node;
    }
    if (inode.empty() || inode == "0") return false;
    const std::string wanted = "socket:[" + inode + "]";
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool held = false;
    while (dirent* entry = readdir(dir)) {
        char target[64] = {};
        const std::string path = folder + "/" + entry->d_name;
        if (readlink(path.c_str(), target, sizeof target - 1) > 0 && wanted == target) held = true;
    }
    closedir(dir);
    return held;
}

struct Figure {
    double peak = 0; // bytes
    double rest = 0; // bytes, before the client
    bool died = false;
};

// Figures are growths in bytes.
void printLine(const char* name, double zeta, double peer) {
    std::printf("bench %s: zeta=%.1fMB peer=%.1fMB ratio=%.2f target=1.00\n", name, zeta / kMB, peer / kMB,
                peer / zeta);
    std::fflush(stdout);
}

// A line of Zeta against indiserver; against the limit when indiserver died.
void printPair(const char* name, const Figure& zeta, const Figure& peer) {
    if (peer.died) {
        std::fprintf(stderr, "bench %s: indiserver died under the client; peer is the limit\n", name);
        printLine(name, zeta.peak - zeta.rest, kFrameBytes);
        return;
    }
    printLine(name, zeta.peak - zeta.rest, peer.peak - peer.rest);
}

// The client may move the time of rest on (rest, and the peak reset with it) once it has made
// the server ready.
template <class S>
Figure measure(const char* line, const std::function<bool(S&, double& rest)>& client) {
    S server;
    Figure figure;
    if (!handshake(server.port())) throw std::runtime_error(std::string(line) + ": the server did not answer");
    figure.rest = statusBytes(server.pid(), "VmRSS");
    resetPeak(server.pid());
    const char* who = std::is_same_v<S, PeerServer> ? "indiserver" : "zeta";
    if (!client(server, figure.rest))
        throw std::runtime_error(std::string(line) + ": " + who + ": the client could not do its part");
    figure.peak = statusBytes(server.pid(), "VmHWM");
    std::fprintf(stderr, "bench %s: %s: resident %.1f MB at rest, %.1f MB at the peak\n", line, who, figure.rest / kMB,
                 figure.peak / kMB);
    if constexpr (std::is_same_v<S, PeerServer>) figure.died = !server.running();
    return figure;
}

// Pairs of Zeta and indiserver under the same client.
template <class Client>
void comparePair(const char* name, const Client& client) {
    const Figure zeta = measure<ZetaServer>(name, std::function<bool(ZetaServer&, double&)>(client));
    const Figure peer = measure<PeerServer>(name, std::function<bool(PeerServer&, double&)>(client));
    printPair(name, zeta, peer);
}

// The client has been heard when a round trip after it comes back.
bool roundTrip(int port) {
    return handshake(port).has_value();
}

bool unusableMessages(Server& server, const Scale& scale) {
    auto socket = std::make_unique<Socket>(connectTo(server.port(), 10s));
    const std::string message = "<newNumberVector device='Nobody' name='N' state='" + std::string(900'000, 'q') +
                                "'><oneNumber name='X'>1</oneNumber></newNumberVector>\n";
    for (int i = 0; i < scale.unusableMessages; ++i) {
        if (sendAll(socket->fd(), message)) continue;
        socket = std::make_unique<Socket>(connectTo(server.port(), 10s));
        if (socket->fd() < 0) return false;
    }
    // Zeta answers at once; indiserver, slow to read such messages, may not answer at all.
    sendAll(socket->fd(), "<getProperties version='1.7'/>\n");
    readUntil(socket->fd(), "name=\"FRAME\"", 20s);
    return true;
}

bool oversizedBlobs(Server& server, const Scale& scale) {
    const std::string message = std::string("<newBLOBVector device='") + kDriverDevice +
                                "' name='UPLOAD'><oneBLOB name='X' size='100' format='.bin'>" +
                                std::string(scale.oversizedBytes, 'A') + "</oneBLOB></newBLOBVector>\n";
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i) {
        senders.emplace_back([&] {
            Socket socket(connectTo(server.port(), 10s));
            sendAll(socket.fd(), message); // a server that refuses it closes part way
            readUntil(socket.fd(), "never", 2s);
        });
    }
    const auto start = Clock::now();
    for (std::thread& sender : senders)
        sender.join();
    const auto sent = Clock::now();
    if (roundTrip(server.port())) return true;
    std::fprintf(stderr,
                 "bench server_memory_oversized_blob: no round trip after the BLOBs (sent in %.1f s, then %.1f s "
                 "without an answer)\n",
                 std::chrono::duration<double>(sent - start).count(),
                 std::chrono::duration<double>(Clock::now() - sent).count());
    return false;
}

bool idleConnections(Server& server, const Scale& scale, double& threads) {
    std::vector<Socket> clients;
    for (int i = 0; i < scale.idleClients; ++i) {
        Socket socket(connectTo(server.port(), 10s));
        if (socket.fd() < 0) break;
        sendAll(socket.fd(), "<getProperties version='1.7'/>\n");
        clients.push_back(std::move(socket));
    }
    // Every client has its answer, or its end, within one deadline for all: a server that
    // stops taking connections leaves the rest in its backlog, never answered.
    std::vector<pollfd> waiting;
    for (const Socket& client : clients)
        waiting.push_back({client.fd(), POLLIN, 0});
    const auto deadline = Clock::now() + 60s;
    std::size_t answered = 0;
    while (!waiting.empty() && Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(waiting.data(), waiting.size(), static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) break;
        const auto done =
            std::remove_if(waiting.begin(), waiting.end(), [](const pollfd& p) { return p.revents != 0; });
        answered += static_cast<std::size_t>(waiting.end() - done);
        waiting.erase(done, waiting.end());
    }
    threads = statusBytes(server.pid(), "Threads") / 1024;
    std::fprintf(stderr, "bench server_memory_idle_connections: %zu clients connected, %zu answered or closed\n",
                 clients.size(), answered);
    return true;
}

// The reader has had a frame before the stuck client comes: the memory at rest is then that of
// a server whose clients take its frames. kept: the resident memory over rest once the stuck
// client has gone and the reader has had one frame more.
bool unreadFrames(Server& server, const Scale& scale, double& rest, const char* who, double& kept) {
    const std::string enable = std::string("<enableBLOB device='") + kDriverDevice + "'>Also</enableBLOB>\n";
    auto reader = handshake(server.port(), enable);
    if (!reader || !sendAll(reader->fd(), frameRequest(kFrameBytes)) || !readUntil(reader->fd(), "</setBLOBVector>"))
        return false;
    auto stuck = handshake(server.port(), enable, true);
    if (!stuck) return false;
    rest = statusBytes(server.pid(), "VmRSS");
    resetPeak(server.pid());
    const auto start = Clock::now();
    int frames = 0;
    while (serverHolds(server.pid(), stuck->fd(), server.port()) && frames < scale.unreadFrames) {
        ++frames;
        if (!sendAll(reader->fd(), frameRequest(kFrameBytes))) return false;
        if (!readUntil(reader->fd(), "</setBLOBVector>", 120s)) return false;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool dropped = !serverHolds(server.pid(), stuck->fd(), server.port());
    std::this_thread::sleep_for(1s);
    std::fprintf(stderr,
                 "bench server_memory_unread_frames: %s: %s after %d frames, %.1f s; resident %.1f MB before, "
                 "%.1f MB a second after\n",
                 who, dropped ? "dropped" : "not dropped", frames, seconds, rest / kMB,
                 statusBytes(server.pid(), "VmRSS") / kMB);
    stuck.reset();
    if (!sendAll(reader->fd(), frameRequest(kFrameBytes)) || !readUntil(reader->fd(), "</setBLOBVector>", 120s))
        return false;
    std::this_thread::sleep_for(1s);
    kept = statusBytes(server.pid(), "VmRSS") - rest;
    std::fprintf(stderr, "bench server_memory_after_unread_frames: %s: resident %.1f MB a frame after it went\n", who,
                 statusBytes(server.pid(), "VmRSS") / kMB);
    return true;
}

std::optional<std::string> frameUrl(int port, std::optional<Socket>& client) {
    auto socket = handshake(port, std::string("<enableBLOB device='") + kDriverDevice + "'>URL</enableBLOB>\n");
    if (!socket) return std::nullopt;
    if (!sendAll(socket->fd(), "<getProperties version='2.0'/>\n")) return std::nullopt;
    if (!sendAll(socket->fd(), frameRequest(kFrameBytes))) return std::nullopt;
    const auto text = readUntil(socket->fd(), ".fits\"");
    if (!text) return std::nullopt;
    const std::size_t at = text->find("/blob/");
    if (at == std::string::npos) return std::nullopt;
    client.emplace(std::move(*socket));
    return text->substr(at, text->find('"', at) - at);
}

// Asks the keeper's driver for a new frame: its URL's path.
std::string nextFrameUrl(Socket& keeper, const char* line) {
    const auto text =
        sendAll(keeper.fd(), frameRequest(kFrameBytes)) ? readUntil(keeper.fd(), ".fits\"") : std::nullopt;
    const std::size_t at = text ? text->rfind("/blob/") : std::string::npos;
    if (at == std::string::npos) throw std::runtime_error(std::string(line) + ": no frame URL");
    return text->substr(at, text->find('"', at) - at);
}

// At rest here the server holds the frame it serves; the readers may cost one frame more.
void httpReaders(const Scale& scale) {
    ZetaServer server;
    std::optional<Socket> keeper;
    const auto path = handshake(server.port()) ? frameUrl(server.port(), keeper) : std::nullopt;
    if (!path) throw std::runtime_error("server_memory_http_readers: no frame URL");
    const double rest = statusBytes(server.pid(), "VmRSS");
    resetPeak(server.pid());
    std::vector<Socket> readers;
    for (int i = 0; i < scale.httpReaders; ++i) {
        readers.push_back(Socket(test_support::connectSmallReader(server.port())));
        sendAll(readers.back().fd(), "GET " + *path + " HTTP/1.1\r\n\r\n");
    }
    // Every answer has begun: a server that copies the frame per reader has done so by then.
    for (const Socket& reader : readers) {
        const auto end = Clock::now() + 20s;
        int waiting = 0;
        while (Clock::now() < end && (ioctl(reader.fd(), FIONREAD, &waiting) != 0 || waiting == 0))
            std::this_thread::sleep_for(5ms);
    }
    const double peak = statusBytes(server.pid(), "VmHWM");
    std::fprintf(stderr,
                 "bench server_memory_http_readers: zeta: resident %.1f MB with the frame, %.1f MB at the peak\n",
                 rest / kMB, peak / kMB);
    printLine("server_memory_http_readers", peak - rest, kFrameBytes);
}

// Slow readers, one per new frame, each holding a frame the server has moved on from: the
// server holds at most its bound of such frames (256 MiB). At rest it holds the first frame.
void slowHttpReaders(const Scale& scale) {
    ZetaServer server;
    std::optional<Socket> keeper;
    auto path = handshake(server.port()) ? frameUrl(server.port(), keeper) : std::nullopt;
    if (!path) throw std::runtime_error("server_memory_slow_http_readers: no frame URL");
    const double rest = statusBytes(server.pid(), "VmRSS");
    resetPeak(server.pid());
    std::vector<Socket> readers;
    for (int i = 0; i < scale.httpReaders; ++i) {
        if (i > 0) path = nextFrameUrl(*keeper, "server_memory_slow_http_readers");
        readers.push_back(Socket(test_support::connectSmallReader(server.port())));
        sendAll(readers.back().fd(), "GET " + *path + " HTTP/1.1\r\n\r\n");
        const auto end = Clock::now() + 20s;
        int waiting = 0;
        while (Clock::now() < end && (ioctl(readers.back().fd(), FIONREAD, &waiting) != 0 || waiting == 0))
            std::this_thread::sleep_for(5ms);
    }
    const double peak = statusBytes(server.pid(), "VmHWM");
    std::fprintf(stderr, "bench server_memory_slow_http_readers: zeta: resident %.1f MB at rest, %.1f MB at the peak\n",
                 rest / kMB, peak / kMB);
    // The limit: the bound, the frame coming in and the one the server serves.
    printLine("server_memory_slow_http_readers", peak - rest, (256 << 20) + 2 * kFrameBytes);
}

// Readers of three frames, each frame asked for while the readers of the last one wait with
// their answers begun, so that the server holds all three; then each reads its frame whole and
// goes. What the server holds a while later is set against its memory at rest with one frame.
void httpReadersGone(const Scale& scale) {
    constexpr int kFrames = 3;
    ZetaServer server;
    std::optional<Socket> keeper;
    auto path = handshake(server.port()) ? frameUrl(server.port(), keeper) : std::nullopt;
    if (!path) throw std::runtime_error("server_memory_after_http_readers: no frame URL");
    std::this_thread::sleep_for(1s);
    const double rest = statusBytes(server.pid(), "VmRSS");
    std::vector<Socket> readers;
    std::vector<std::size_t> bodies; // bytes of each answer's body read with its head
    for (int frame = 0; frame < kFrames; ++frame) {
        if (frame > 0) path = nextFrameUrl(*keeper, "server_memory_after_http_readers");
        for (int i = 0; i < scale.readersPerFrame; ++i) {
            readers.push_back(Socket(test_support::connectSmallReader(server.port())));
            sendAll(readers.back().fd(), "GET " + *path + " HTTP/1.1\r\n\r\n");
            const auto head = readUntil(readers.back().fd(), "\r\n\r\n", 20s);
            if (!head) throw std::runtime_error("server_memory_after_http_readers: an answer did not begin");
            bodies.push_back(head->size() - (head->find("\r\n\r\n") + 4));
        }
    }
    const double peak = statusBytes(server.pid(), "VmRSS");
    std::vector<char> buffer(1 << 20);
    for (std::size_t i = 0; i < readers.size(); ++i) {
        std::size_t taken = bodies[i];
        for (ssize_t n; (n = recv(readers[i].fd(), buffer.data(), buffer.size(), 0)) > 0;)
            taken += static_cast<std::size_t>(n);
        if (taken != kFrameBytes) throw std::runtime_error("server_memory_after_http_readers: a frame came short");
    }
    readers.clear();
    std::this_thread::sleep_for(scale.afterReaders);
    const double after = statusBytes(server.pid(), "VmRSS");
    std::fprintf(stderr,
                 "bench server_memory_after_http_readers: zeta: resident %.1f MB at rest, %.1f MB with the readers, "
                 "%.1f MB %lld s after they went\n",
                 rest / kMB, peak / kMB, after / kMB, static_cast<long long>(scale.afterReaders.count()));
    std::printf("bench server_memory_after_http_readers: zeta=%.1fMB peer=%.1fMB ratio=%.2f target=0.83\n", after / kMB,
                rest / kMB, rest / after);
    std::fflush(stdout);
}

void run(const std::vector<std::string>& only, const Scale& scale) {
    const auto wanted = [&](const std::string& name) {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    };
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files); // the servers started from here inherit it

    if (wanted("server_memory_unusable_messages"))
        comparePair("server_memory_unusable_messages",
                    [&](auto& server, double&) { return unusableMessages(server, scale); });
    if (wanted("server_memory_oversized_blob"))
        comparePair("server_memory_oversized_blob",
                    [&](auto& server, double&) { return oversizedBlobs(server, scale); });
    if (wanted("server_memory_http_readers")) httpReaders(scale);
    if (wanted("server_memory_slow_http_readers")) slowHttpReaders(scale);
    if (wanted("server_memory_after_http_readers")) httpReadersGone(scale);
    if (wanted("server_memory_idle_connections")) {
        double zetaThreads = 0, peerThreads = 0;
        const Figure zeta = measure<ZetaServer>("server_memory_idle_connections", [&](ZetaServer& server, double&) {
            return idleConnections(server, scale, zetaThreads);
        });
        const Figure peer = measure<PeerServer>("server_memory_idle_connections", [&](PeerServer& server, double&) {
            return idleConnections(server, scale, peerThreads);
        });
        std::fprintf(stderr, "bench server_memory_idle_connections: threads zeta=%.0f indiserver=%.0f\n", zetaThreads,
                     peerThreads);
        printPair("server_memory_idle_connections", zeta, peer);
    }
    if (wanted("server_memory_unread_frames") || wanted("server_memory_after_unread_frames")) {
        double kept[2] = {0, 0}; // zeta's, indiserver's
        comparePair("server_memory_unread_frames", [&](auto& server, double& rest) {
            const bool zeta = std::is_same_v<std::decay_t<decltype(server)>, ZetaServer>;
            return unreadFrames(server, scale, rest, zeta ? "zeta" : "indiserver", kept[zeta ? 0 : 1]);
        });
        // Under a megabyte is the allocators' rounding, and would make the ratio say nothing.
        printLine("server_memory_after_unread_frames", std::max(kept[0], kMB), std::max(kept[1], kMB));
    }
}

} // namespace

// Arguments: the lines to run (default: all), and --quick. A failure ends the run once the
// servers of the line have been stopped.
int main(int argc, char** argv) {
    std::vector<std::string> lines;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) != "--quick") lines.emplace_back(argv[i]);
    try {
        run(lines, zeta::bench::quickRun(argc, argv) ? kQuickScale : Scale{});
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench %s\n", failure.what());
        return 1;
    }
    return 0;
}
