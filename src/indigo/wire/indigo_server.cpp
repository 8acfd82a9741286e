// The server: a listening socket on the thread that runs indigo_server_start, and per
// connection a link (reader and writer threads) with a bus client behind it, and a bus timer
// that drops the connection when it says nothing, or an HTTP reader that takes nothing. When
// every place is taken, the server thread reads what each connection has done (plain data) to
// choose whose place a newcomer takes.

#include "indigo/indigo_server.h"

#include "indigo/bus/indigo_timer_internal.h"
#include "indigo/indigo_log.h"
#include "indigo/indigo_server_state.h"
#include "indigo/indigo_timer.h"
#include "indigo/wire/indigo_blob_loan.h"
#include "indigo/wire/indigo_connection_log.h"
#include "indigo/wire/indigo_http.h"
#include "indigo/wire/indigo_server_internal.h"
#include "indigo/wire/indigo_server_places.h"
#include "indigo/wire/indigo_wire_client.h"
#include "indigo/wire/indigo_wire_link.h"
#include "indigo/wire/indigo_wire_text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

int indigo_server_tcp_port = 0;
char indigo_server_bind_address[INDIGO_NAME_SIZE] = "";

namespace zeta::indigo::wire {

namespace {

constexpr std::size_t kMaxHttpHead = std::size_t{16} << 10;
// What a client's messages may hold: a tag with its attributes is small in any message a
// client sends (its texts are element text), and a larger one would sit in the XML parser's
// buffers while it is read.
constexpr std::size_t kClientTagBytes = std::size_t{64} << 10;

ParserLimits clientParserLimits() {
    ParserLimits limits;
    limits.maxPendingBytes = kClientTagBytes;
    return limits;
}
constexpr auto kDrainGrace = std::chrono::seconds(2);
constexpr auto kBusyPortPatience = std::chrono::seconds(3);
// Memory is given back to the system (frame buffers kept for reuse or left idle, and what the
// allocator would keep for the process's life) when a connection that held a frame for its
// peer ends, a protocol client with this much queued at once or the last HTTP reader of a
// frame; and after so many connections have ended, each with buffers and threads of its own.
constexpr std::size_t kHeldAFrame = std::size_t{1} << 20;
constexpr std::size_t kGiveBackAfter = 64;

// A socket on a port as the server takes it, or none (fd -1) with why.
struct PortSocket {
    int fd;
    int error; // errno of the failure, 0 for one that is not the system's
    std::string reason;
};

// Binds the port (0: any) on the bind address, and listens there when asked.
PortSocket bindServerPort(int port, bool listen) {
    const auto failed = [](int error, std::string reason) {
        return PortSocket{-1, error, std::move(reason)};
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed(errno, std::string("no socket: ") + std::strerror(errno));
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    char bindAddress[INDIGO_NAME_SIZE];
    std::memcpy(bindAddress, indigo_server_bind_address, sizeof bindAddress);
    bindAddress[sizeof bindAddress - 1] = '\0';
    if (bindAddress[0] != '\0' && inet_pton(AF_INET, bindAddress, &address.sin_addr) != 1) {
        ::close(fd);
        return failed(0, std::string("'") + bindAddress + "' is not an IPv4 address to listen on");
    }
    if (port < 0 || port > 65535) {
        ::close(fd);
        return failed(0, std::to_string(port) + " is not a TCP port");
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listen && ::listen(fd, 128) != 0)) {
        const int error = errno;
        ::close(fd);
        return failed(error, "cannot listen on port " + std::to_string(port) + ": " + std::strerror(error));
    }
    return PortSocket{fd, 0, {}};
}

// The time the bus timers count on: a test's manual clock moves it.
std::chrono::steady_clock::time_point timerNow() {
    return Runtime::instance().timers().now();
}

class Server;

class ServerConnection {
public:
    ServerConnection(Server& server, int fd, in_addr_t address, std::string peer, std::string urlBase,
                     const ServerLimits& limits);
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    void start();
    void close() { link_.close(); }
    bool ended() const { return ended_.load(); }
    // Its end has begun: it holds its threads a moment longer, and counts no more.
    bool closing() const { return closing_.load(); }
    // Whether it has sent a whole message: a protocol message, or an HTTP request.
    bool spoke() const { return spoke_.load(); }
    // What the choice of a place for a newcomer reads of it.
    Seat seat();
    // Closes it, to let a newcomer in when every place is taken.
    void giveWay(const std::string& why);
    // Closes an HTTP reader whose frame must go for a newer reader's.
    void dropReader(const std::string& reason) { link_.close(reason); }
    std::size_t peakQueuedBytes() { return link_.peakQueuedBytes(); }
    // It was the last HTTP reader of its frame (read once it has ended).
    bool lastReaderOfFrame() const { return lastReaderOfFrame_.load(); }

private:
    // Until its first protocol byte or HTTP request, a connection is on the clock; then a
    // protocol client is not, and an HTTP reader is while its answer goes out.
    enum class Phase { Opening, Protocol, Answering };

    bool prelude(Link& link, std::string& initial);
    void closed(const std::string& reason);
    static void timerFired(indigo_device* device);
    void check();
    void checkReader();
    // How often an HTTP reader's progress is read: a thirtieth of the time it is given.
    std::chrono::milliseconds readerCheckTime() const {
        return std::max(limits_.stalledReaderTime / 30, std::chrono::milliseconds(1));
    }
    void arm(std::chrono::milliseconds delay);
    void heard();
    // named: written whole whatever its kind, while the log's share of such lines lasts.
    void note(const std::string& kind, ConnectionLog::Level level, const std::string& line, bool named = false);

    Server& server_;
    const int fd_;
    const in_addr_t address_;
    const ServerLimits limits_;
    Link link_;
    WireClient client_;
    bool counted_ = false;
    bool refused_ = false; // the reader thread's own
    // Dropped rather than ended: what it has not taken is thrown away with the socket rather
    // than left for the system to keep sending to a peer that may never read (the reader
    // thread's, read once it has been joined).
    bool dropped_ = false;
    std::atomic<bool> lastReaderOfFrame_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> spoke_{false};
    std::atomic<bool> gaveWay_{false};
    std::atomic<std::uint64_t> heard_{0};
    std::atomic<std::uint64_t> read_{0};
    const std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();

    indigo_device timerDevice_{};
    std::mutex timerMutex_;
    bool timerStopped_ = false;
    indigo_timer* timer_ = nullptr;
    std::atomic<Phase> phase_{Phase::Opening};
    // When an HTTP reader's answer began, on the timers' clock, and what its side had taken
    // by then (set before its checks start).
    std::chrono::steady_clock::time_point answerBegan_{};
    std::uint64_t takenBefore_ = 0;
};

// The frames HTTP readers hold while they read, each counted once however many read it. A
// reader whose frame would bring them past the bound makes the oldest readers of other
// frames go first: a new request is always answered, and slow readers cannot pile up old
// frames.
class ReaderLedger {
public:
    void admit(ServerConnection* reader, const void* frame, std::size_t size, std::size_t bound);
    // True when no other reader holds its frame any more.
    bool release(ServerConnection* reader);

private:
    struct Hold {
        ServerConnection* reader;
        const void* frame;
        std::size_t size;
    };
    std::mutex mutex_;
    std::deque<Hold> holds_; // oldest first
};

class Server {
public:
    static Server& instance() {
        static Server* server = new Server();
        return *server;
    }

    indigo_result run(indigo_server_tcp_callback callback);
    void shutdown();
    void setLimits(const ServerLimits& limits) {
        std::lock_guard lock(mutex_);
        nextLimits_ = limits;
    }
    ServerLimits limits() {
        std::lock_guard lock(mutex_);
        return nextLimits_;
    }
    std::optional<ServerStartFailure> lastFailure() {
        std::lock_guard lock(mutex_);
        return lastFailure_;
    }

    BlobStore& blobs() { return blobs_; }
    ReaderLedger& readers() { return readers_; }
    ConnectionLog& connectionLog() { return log_; }
    // Numbers the messages heard from every connection, in the order they came.
    std::uint64_t nextHeard() { return heard_.fetch_add(1) + 1; }
    void clientCountChanged(int delta);
    void connectionEnded() { signal(); }

private:
    Server() = default;
    using Listener = PortSocket;
    Listener listen();
    // Binds, waiting up to kBusyPortPatience while the port is in use (until shutdown).
    Listener listenWhenFree(int wake);
    void accept(int listener);
    void reap(bool all);
    void signal() {
        std::lock_guard lock(mutex_);
        if (wakeFd_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
        }
    }

    std::mutex mutex_;
    ServerLimits nextLimits_;
    ServerLimits limits_; // the server thread's own, while it runs
    bool running_ = false;
    bool stopRequested_ = false;
    int wakeFd_ = -1;
    std::optional<ServerStartFailure> lastFailure_;

    std::mutex countMutex_;
    int clients_ = 0;
    indigo_server_tcp_callback callback_ = nullptr;

    std::list<std::unique_ptr<ServerConnection>> connections_; // the server thread's own
    std::size_t endedSinceGiveBack_ = 0;                       // the server thread's own
    std::atomic<std::uint64_t> heard_{0};
    BlobStore blobs_;
    ReaderLedger readers_;
    ConnectionLog log_;
};

void ReaderLedger::admit(ServerConnection* reader, const void* frame, std::size_t size, std::size_t bound) {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    bool held = false;
    for (std::size_t i = 0; i < holds_.size(); ++i) {
        held = held || holds_[i].frame == frame;
        bool counted = false;
        for (std::size_t j = 0; j < i && !counted; ++j)
            counted = holds_[j].frame == holds_[i].frame;
        if (!counted) total += holds_[i].size;
    }
    while (!held && total + size > bound) {
        const auto oldest = std::find_if(holds_.begin(), holds_.end(), [&](const Hold& h) { return h.frame != frame; });
        if (oldest == holds_.end()) break;
        const void* going = oldest->frame;
        const std::size_t freed = oldest->size;
        char reason[160];
        std::snprintf(reason, sizeof reason, "HTTP readers would hold more than %zu MiB of frames: the oldest goes",
                      bound >> 20);
        for (auto it = holds_.begin(); it != holds_.end();) {
            if (it->frame != going) {
                ++it;
                continue;
            }
            it->reader->dropReader(reason);
            it = holds_.erase(it);
        }
        total -= freed;
    }
    holds_.push_back(Hold{reader, frame, size});
}

bool ReaderLedger::release(ServerConnection* reader) {
    std::lock_guard lock(mutex_);
    const auto held = std::find_if(holds_.begin(), holds_.end(), [&](const Hold& h) { return h.reader == reader; });
    if (held == holds_.end()) return true; // its frame went for a newer reader's, with its readers
    const void* frame = held->frame;
    holds_.erase(held);
    return std::none_of(holds_.begin(), holds_.end(), [&](const Hold& h) { return h.frame == frame; });
}

ServerConnection::ServerConnection(Server& server, int fd, in_addr_t address, std::string peer, std::string urlBase,
                                   const ServerLimits& limits)
    : server_(server), fd_(fd), address_(address), limits_(limits),
      link_(peer, fd, fd, clientParserLimits(), limits.clientQueueLimit),
      client_("client " + peer, WireClient::Role::ServerClient, link_, &server.blobs(), std::move(urlBase)) {
    timerDevice_.private_data = this;
    link_.timeWaitsBy(&timerNow);
    link_.onTakenAfterWait([this] { read_.store(server_.nextHeard()); });
    link_.reportUnreadTo([this](const std::string& what) {
        const bool unread = what.find("input unread") != std::string::npos;
        note(unread ? "the connection ended with input unread" : what, ConnectionLog::Level::Error,
             "indigo: " + link_.peer() + ": " + what);
    });
}

ServerConnection::~ServerConnection() {
    {
        std::lock_guard lock(timerMutex_);
        timerStopped_ = true;
    }
    cancelTimersOf(&timerDevice_); // waits for a check under way
    link_.close();
    link_.join();
    client_.detach();
    if (dropped_) {
        const linger reset{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(fd_);
}

void ServerConnection::arm(std::chrono::milliseconds delay) {
    std::lock_guard lock(timerMutex_);
    if (!timerStopped_)
        timer_ =
            indigo_set_timer(&timerDevice_, static_cast<double>(delay.count()) / 1000, &ServerConnection::timerFired);
}

void ServerConnection::timerFired(indigo_device* device) {
    static_cast<ServerConnection*>(device->private_data)->check();
}

void ServerConnection::check() {
    switch (phase_.load()) {
    case Phase::Opening:
    case Phase::Protocol:
        // However much it sent: a message never ended holds its place as long as silence.
        if (!spoke_.load())
            link_.close("no whole message came within " + secondsText(limits_.firstMessageTime) + " of connecting");
        break;
    case Phase::Answering:
        checkReader();
        break;
    }
}

// An HTTP reader's progress is what its side has acknowledged, which the link follows at each
// write and at each check (a write returns only once half the socket's buffer is free, which a
// slow link may take longer than the reader is given, and it returns too when this side's buffer
// grows). A reader that has taken nothing for a while still keeps its answer while it has kept,
// over the whole of it so far, the slowest pace served: a download held to a rate takes a burst
// at once and then waits until its average is down to its rate.
void ServerConnection::checkReader() {
    const auto now = timerNow();
    const std::optional<Link::Waiting> waiting = link_.waiting();
    // Nothing waiting for it: it has taken all it was given.
    const auto quiet = waiting ? std::max(now - waiting->since, std::chrono::steady_clock::duration::zero())
                               : std::chrono::steady_clock::duration::zero();
    const std::uint64_t acked = link_.bytesTaken().value_or(takenBefore_);
    const std::uint64_t taken = acked > takenBefore_ ? acked - takenBefore_ : 0;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - answerBegan_);
    const bool slow = static_cast<double>(taken) <
                      static_cast<double>(limits_.slowestReaderRate) * std::chrono::duration<double>(spent).count();
    if (quiet >= limits_.stalledReaderTime && slow) {
        link_.close("the reader took nothing for " + secondsText(limits_.stalledReaderTime) + ", and " +
                    std::to_string(taken) + " bytes since its answer began " + secondsText(spent) + " ago");
        return;
    }
    const auto every = readerCheckTime();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limits_.stalledReaderTime - quiet);
    arm(left.count() > 0 ? std::min(every, left) : every);
}

void ServerConnection::start() {
    arm(limits_.firstMessageTime);
    link_.start(
        [this](WireMessage& message) {
            heard();
            if (!refused_ && !client_.handle(message)) {
                refused_ = true;
                link_.close();
            }
        },
        [this](const std::string& reason) { closed(reason); },
        [this](Link& link, std::string& initial) { return prelude(link, initial); },
        [this] {
            ended_.store(true);
            server_.connectionEnded();
        });
}

// Tells HTTP from the protocol by the first bytes: the protocol starts with "<".
bool ServerConnection::prelude(Link& link, std::string& initial) {
    std::string head;
    char buffer[4096];
    for (;;) {
        const long n = link.readSome(buffer, sizeof buffer);
        if (n <= 0) return false;
        head.append(buffer, static_cast<std::size_t>(n));
        const std::size_t first = head.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) {
            if (head.size() > kMaxHttpHead) return false;
            continue;
        }
        if (head[first] == '<') {
            phase_.store(Phase::Protocol);
            if (!client_.attach()) return false;
            counted_ = true;
            server_.clientCountChanged(+1);
            initial = std::move(head);
            return true;
        }
        if (httpHeadComplete(head) || head.size() > kMaxHttpHead) {
            const HttpAnswer answer = head.size() > kMaxHttpHead && !httpHeadComplete(head)
                                          ? HttpAnswer{"HTTP/1.1 431 Request Header Fields Too "
                                                       "Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                                                       {},
                                                       nullptr}
                                          : httpAnswer(std::string_view(head).substr(first), &server_.blobs());
            heard();
            answerBegan_ = timerNow();
            takenBefore_ = link_.bytesTaken().value_or(0);
            // The first message's clock stops (a check under way finds it spoke), the reader's
            // starts.
            indigo_timer* opening;
            {
                std::lock_guard lock(timerMutex_);
                opening = std::exchange(timer_, nullptr);
            }
            indigo_cancel_timer(&timerDevice_, &opening);
            phase_.store(Phase::Answering);
            arm(readerCheckTime());
            if (answer.frame)
                server_.readers().admit(this, answer.owner.get(), answer.body.size(), limits_.httpReaderBytes);
            if (link.writeAll(answer.head) && !answer.body.empty()) link.writeAll(answer.body);
            if (answer.frame) lastReaderOfFrame_.store(server_.readers().release(this));
            return false;
        }
    }
}

void ServerConnection::note(const std::string& kind, ConnectionLog::Level level, const std::string& line, bool named) {
    // Debug lines cost nothing to count when they are not written.
    if (level == ConnectionLog::Level::Debug && indigo_get_log_level() < INDIGO_LOG_DEBUG) return;
    server_.connectionLog().note(address_, kind, level, line, named);
}

void ServerConnection::heard() {
    heard_.store(server_.nextHeard());
    spoke_.store(true);
}

Seat ServerConnection::seat() {
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened_);
    return Seat{age, spoke_.load(), link_.waiting(), address_, heard_.load(), read_.load()};
}

void ServerConnection::giveWay(const std::string& why) {
    closing_.store(true);
    gaveWay_.store(true);
    link_.close("its place went to a newcomer: " + why);
}

void ServerConnection::closed(const std::string& reason) {
    closing_.store(true);
    const bool ended = reason.empty() || reason == Link::kClosedHere || reason == Link::kPeerGone;
    dropped_ = !ended;
    // What the reason says before its particulars: lines that share it are of a kind.
    const std::string cause = reason.substr(0, reason.find(": "));
    const std::string& peer = link_.peer();
    // Whom a newcomer put out is told by name, with why, when it had said something.
    const bool named = gaveWay_.load() && spoke_.load();
    // A protocol client's end is always said, at any log level.
    if (counted_ && ended) {
        const char* how = reason == Link::kClosedHere ? "disconnected by the server" : "went away";
        note(std::string("client ") + how, ConnectionLog::Level::Error, "indigo: server: client " + peer + " " + how);
    } else if (counted_) {
        note("client dropped: " + cause, ConnectionLog::Level::Error,
             "indigo: server: client " + peer + " dropped: " + reason, named);
    } else if (ended) {
        note("connection ended" + (reason.empty() ? std::string() : ": " + cause), ConnectionLog::Level::Debug,
             "indigo: server: connection from " + peer + " ended" + (reason.empty() ? "" : ": " + reason));
    } else {
        note("connection closed: " + cause, ConnectionLog::Level::Error,
             "indigo: server: connection from " + peer + " closed: " + reason, named);
    }
    if (counted_) {
        client_.detach();
        server_.clientCountChanged(-1);
    }
    // A peer that only closed its sending side still gets what was queued for it.
    if (reason.empty())
        link_.finishSending(kDrainGrace);
    else
        link_.close();
}

void Server::clientCountChanged(int delta) {
    std::lock_guard lock(countMutex_);
    clients_ += delta;
    if (callback_ != nullptr) callback_(clients_);
}

Server::Listener Server::listen() {
    Listener bound = bindServerPort(indigo_server_tcp_port, true);
    if (bound.fd < 0) return bound;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(bound.fd, reinterpret_cast<sockaddr*>(&address), &length);
    indigo_server_tcp_port = ntohs(address.sin_port);
    return bound;
}

Server::Listener Server::listenWhenFree(int wake) {
    Listener bound = listen();
    // A process another thread of ours is starting holds a copy of the last listener until it
    // has started (every descriptor is copied before the close-on-exec ones go), so a restart
    // can find its own port taken for a moment.
    const auto giveUp = std::chrono::steady_clock::now() + kBusyPortPatience;
    while (bound.fd < 0 && bound.error == EADDRINUSE && std::chrono::steady_clock::now() < giveUp) {
        pollfd woken{wake, POLLIN, 0};
        if (poll(&woken, 1, 20) > 0) {
            std::lock_guard lock(mutex_);
            if (stopRequested_) break;
        }
        bound = listen();
    }
    return bound;
}

void Server::accept(int listener) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error != EAGAIN && error != EINTR && error != ECONNABORTED)
            indigo_error("indigo: server: accept failed: %s", std::strerror(error));
        // Out of descriptors, the connection stays pending: give closing ones time to go
        // rather than spin on it.
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in local{};
    length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    const std::string name = addressText(peer.sin_addr.s_addr) + ":" + std::to_string(ntohs(peer.sin_port));
    std::vector<ServerConnection*> open;
    for (const auto& connection : connections_) {
        if (!connection->closing()) open.push_back(connection.get());
    }
    if (open.size() >= limits_.maxConnections) {
        std::vector<Seat> seats;
        seats.reserve(open.size());
        for (ServerConnection* connection : open)
            seats.push_back(connection->seat());
        const auto eviction = placeFor(seats, peer.sin_addr.s_addr, timerNow());
        if (!eviction) {
            log_.note(peer.sin_addr.s_addr, "connection refused", ConnectionLog::Level::Error,
                      "indigo: server: connection from " + name + " refused: " + std::to_string(open.size()) +
                          " connections are open");
            ::close(fd);
            return;
        }
        open[eviction->seat]->giveWay(eviction->why);
    }
    const std::string urlBase =
        "http://" + addressText(local.sin_addr.s_addr) + ":" + std::to_string(ntohs(local.sin_port));
    indigo_debug("indigo: server: connection from %s", name.c_str());
    auto connection = std::make_unique<ServerConnection>(*this, fd, peer.sin_addr.s_addr, name, urlBase, limits_);
    ServerConnection* started = connection.get();
    connections_.push_back(std::move(connection));
    started->start();
}

void Server::reap(bool all) {
    bool heldAFrame = false;
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (all || (*it)->ended()) {
            heldAFrame = heldAFrame || (*it)->peakQueuedBytes() >= kHeldAFrame || (*it)->lastReaderOfFrame();
            ++endedSinceGiveBack_;
            it = connections_.erase(it); // the destructor joins, and lets go of what it held
        } else {
            ++it;
        }
    }
    if (heldAFrame || endedSinceGiveBack_ >= kGiveBackAfter) {
        endedSinceGiveBack_ = 0;
        WireClient::releaseKeptCopies();
        LendableBytes::releaseIdle();
        malloc_trim(0);
    }
    // The server ends: what was counted is said now.
    if (all) log_.flush(true);
}

indigo_result Server::run(indigo_server_tcp_callback callback) {
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            indigo_error("indigo: server: already running");
            return INDIGO_FAILED;
        }
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            indigo_error("indigo: server: no event descriptor: %s", std::strerror(errno));
            return INDIGO_FAILED;
        }
        running_ = true;
        stopRequested_ = false;
        limits_ = nextLimits_;
    }
    // Kinds from as many addresses as there can be connections, and no fewer than a small
    // server's few would need.
    log_.setPlaces(std::max<std::size_t>(limits_.maxConnections, 16));
    const Listener bound = listenWhenFree(wakeFd_);
    const int listener = bound.fd;
    if (listener < 0) {
        std::lock_guard lock(mutex_);
        ::close(wakeFd_);
        wakeFd_ = -1;
        running_ = false;
        // Asked to end while it waited for the port: ended as asked, not failed.
        if (stopRequested_) return INDIGO_OK;
        indigo_error("indigo: server: %s", bound.reason.c_str());
        lastFailure_ = ServerStartFailure{bound.error == EADDRINUSE, bound.reason};
        return INDIGO_FAILED;
    }
    {
        std::lock_guard lock(mutex_);
        lastFailure_.reset();
    }
    {
        std::lock_guard lock(countMutex_);
        callback_ = callback;
        clients_ = 0;
    }
    indigo_log("indigo: server: listening on port %d", indigo_server_tcp_port);
    clientCountChanged(0);

    for (;;) {
        int wake;
        {
            std::lock_guard lock(mutex_);
            wake = wakeFd_;
        }
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            indigo_error("indigo: server: poll failed: %s", std::strerror(errno));
            break;
        }
        if (fds[1].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wake, &count, sizeof count);
            bool stop;
            {
                std::lock_guard lock(mutex_);
                stop = stopRequested_;
            }
            if (stop) break;
            reap(false);
        }
        if ((fds[0].revents & POLLIN) != 0) accept(listener);
    }

    ::close(listener);
    for (const auto& connection : connections_)
        connection->close();
    reap(true);
    {
        std::lock_guard lock(countMutex_);
        callback_ = nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        ::close(wakeFd_);
        wakeFd_ = -1;
        running_ = false;
    }
    indigo_log("indigo: server: stopped");
    return INDIGO_OK;
}

void Server::shutdown() {
    std::lock_guard lock(mutex_);
    if (!running_ || wakeFd_ < 0) return;
    stopRequested_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

} // namespace

void setServerLimits(const ServerLimits& limits) {
    Server::instance().setLimits(limits);
}

ServerLimits serverLimits() {
    return Server::instance().limits();
}

} // namespace zeta::indigo::wire

namespace zeta::indigo {

std::optional<ServerStartFailure> lastServerStartFailure() {
    return wire::Server::instance().lastFailure();
}

bool serverPortFree(int port) {
    const wire::PortSocket bound = wire::bindServerPort(port, false);
    if (bound.fd < 0) return false;
    ::close(bound.fd);
    return true;
}

} // namespace zeta::indigo

extern "C" {

indigo_result indigo_server_start(indigo_server_tcp_callback callback) {
    return zeta::indigo::wire::Server::instance().run(callback);
}

void indigo_server_shutdown(void) {
    zeta::indigo::wire::Server::instance().shutdown();
}

void indigo_server_add_resource(const char* path, unsigned char* data, unsigned length, const char* content_type) {
    if (path == nullptr || path[0] == '\0' || (data == nullptr && length > 0)) return;
    std::vector<std::uint8_t> bytes(data, data + length);
    zeta::indigo::wire::ResourceRegistry::instance().add(path, std::move(bytes),
                                                         content_type != nullptr ? content_type : "");
}

} // extern "C"
