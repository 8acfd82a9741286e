// Connections to remote servers: one entry of indigo_available_servers per server, its
// devices mirrored onto the bus while it is connected, and connected again on a bus timer
// after it went away (indigo_remote_state.h).

#include "indigo/bus/indigo_timer_internal.h"
#include "indigo/bus/text_field.h"
#include "indigo/indigo_log.h"
#include "indigo/indigo_remote.h"
#include "indigo/indigo_remote_state.h"
#include "indigo/indigo_timer.h"
#include "indigo/wire/indigo_wire_codes.h"
#include "indigo/wire/indigo_wire_link.h"
#include "indigo/wire/indigo_wire_mirror.h"
#include "indigo/wire/indigo_xml_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zeta::indigo::wire {

namespace {

constexpr int kConnectTimeoutMs = 5000;

using Clock = std::chrono::steady_clock;

Clock::time_point timerNow() {
    return Runtime::instance().timers().now();
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A connected socket, or -1 with the reason. A write to wakeFd (when not -1) gives up.
int connectTo(const char* host, int port, std::string& reason, int wakeFd) {
    // Resolves the host for stream sockets of any address family, then tries each address in turn
    // until one connects; the reason kept is the last failure's.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = getaddrinfo(host, service.c_str(), &hints, &found);
    if (status != 0) {
        reason = gai_strerror(status);
        return -1;
    }
    int fd = -1;
    for (addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next) {
        // Non-blocking, so the connect below can be bounded by a poll that also watches wakeFd.
        fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        int error = 0;
        bool givenUp = false;
        // A connect that succeeds at once leaves error at 0 and keeps the descriptor.
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                pollfd wait[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
                // With wakeFd at -1 only the socket is polled; each address may take up to
                // kConnectTimeoutMs.
                const int ready = poll(wait, wakeFd >= 0 ? 2 : 1, kConnectTimeoutMs);
                socklen_t length = sizeof error;
                // When both the socket and wakeFd are ready, giving up wins.
                givenUp = ready > 0 && wait[1].revents != 0;
                if (givenUp)
                    error = ECANCELED;
                else if (ready > 0)
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                else
                    error = ready == 0 ? ETIMEDOUT : errno;
            }
        }
        if (error != 0) {
            reason = std::strerror(error);
            ::close(fd);
            fd = -1;
        }
        // Giving up stops the walk, so no later address is tried.
        if (givenUp) break;
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        const int yes = 1;
        // Turns off Nagle's delay so small messages go out at once.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    return fd;
}

class RemoteServer {
public:
    // eventfd may fail and leave wakeFd_ at -1; connects then cannot be cut short, and stop skips
    // the write.
    RemoteServer(std::string name, std::string host, int port)
        : name_(std::move(name)), host_(std::move(host)), port_(port), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        copyField(adapter_.name, name_.c_str());
        adapter_.is_remote = true;
        adapter_.version = INDIGO_VERSION_CURRENT;
        // Lets the static retryTimer find this object from the timer's device.
        adapter_.device_context = this;
    }
    ~RemoteServer() {
        stop();
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }
    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;

    // Starts the first connection on a socket the caller connected.
    void start(int fd) {
        std::lock_guard lock(mutex_);
        begin(fd);
    }

    // Ends the connection and any attempt to make one; the devices are gone when it returns.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            // Repeated calls return here; the destructor calls stop again after
            // indigo_disconnect_server did.
            if (stopping_) return;
            stopping_ = true;
        }
        const std::uint64_t one = 1;
        if (wakeFd_ >= 0) {
            [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
        }
        // Waits for an attempt under way, which the wake cuts short.
        cancelTimersOf(&adapter_);
        // The session is moved out under the lock but destroyed outside it: its destructor joins
        // the reader, whose closed() takes mutex_.
        std::unique_ptr<Session> session;
        {
            std::lock_guard lock(mutex_);
            session = std::move(session_);
        }
        session.reset();
    }

    bool onOwnThread() const {
        std::lock_guard lock(mutex_);
        // True on the session's reader or on the worker inside attempt(); stopping from either
        // would wait for itself.
        return (session_ != nullptr && session_->link.onReaderThread()) || attemptThread_ == std::this_thread::get_id();
    }

    RemoteStatus status() const {
        const Clock::time_point now = timerNow();
        std::lock_guard lock(mutex_);
        RemoteStatus status{state_, reason_, {}};
        // A connection with no message yet counts as Connecting until kAnswerWait has passed since
        // it opened, then as NotAnswering.
        if (state_ == RemoteState::Connected && session_ != nullptr && !session_->answered.load()) {
            status.state =
                now - session_->connectedAt >= kAnswerWait ? RemoteState::NotAnswering : RemoteState::Connecting;
        }
        // Clamped at zero once the retry is due or overdue.
        if (state_ == RemoteState::Lost) status.retryIn = std::max(Clock::duration::zero(), retryAt_ - now);
        return status;
    }

    void retryNow() {
        std::lock_guard lock(mutex_);
        // Only a lost or cut-off server is retried; CutOff becomes Lost, and retryAt_ set to now
        // lets the zero-delay timer pass attempt()'s check.
        if (stopping_ || (state_ != RemoteState::Lost && state_ != RemoteState::CutOff)) return;
        state_ = RemoteState::Lost;
        retryAt_ = timerNow();
        indigo_set_timer(&adapter_, 0, &RemoteServer::retryTimer);
    }

    pthread_t thread() {
        std::lock_guard lock(mutex_);
        // A default pthread_t when no session exists.
        return session_ != nullptr ? session_->link.readerHandle() : pthread_t{};
    }
    indigo_device* adapter() { return &adapter_; }

private:
    // One connection: its link and the devices it brought.
    struct Session {
        // One descriptor serves as both input and output; the mirror's outgoing text goes through
        // this session's link.
        Session(RemoteServer& owner, int fd)
            : fd(fd), link(owner.name_, fd, fd, framePeerLimits()),
              mirror(
                  "server " + owner.name_, [this](std::string text) { link.send(std::move(text)); }, true),
              connectedAt(timerNow()) {}
        // The descriptor is closed only after the reader has been joined, so it cannot be reused
        // under a running reader.
        ~Session() {
            link.close();
            link.join();
            ::close(fd);
        }
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        const int fd;
        Link link;
        MirrorDevices mirror;
        // Set on the reader thread, read by status() on any thread.
        std::atomic<bool> answered{false};
        const Clock::time_point connectedAt;
    };

    // With mutex_ held.
    void begin(int fd) {
        // Callers leave session_ empty first: start() on a new object, attempt() after moving the
        // old one out.
        session_ = std::make_unique<Session>(*this, fd);
        state_ = RemoteState::Connected;
        reason_.clear();
        Session* session = session_.get();
        // The callbacks capture this session, not session_, so closed() can tell a stale session
        // from the current one.
        session->link.start(
            [this, session](WireMessage& message) {
                // The exchange makes answered() run once per session: a server that answered, then
                // went away, starts again from kFirstRetry.
                if (!session->answered.exchange(true)) answered();
                // Pings are answered from the reader thread itself; every other message updates
                // the mirrored devices.
                if (message.kind == MessageKind::PingRequest) {
                    std::string reply;
                    writePingReply(reply, message.uid);
                    session->link.send(std::move(reply));
                } else {
                    session->mirror.apply(message);
                }
            },
            [this, session](const std::string& reason) { closed(*session, reason); });
        // The opening getProperties with no device and no property asks for everything the server
        // has.
        std::string hello;
        writeGetProperties(hello, kIndiProtocolVersion, {}, {}, processClientName());
        session->link.send(std::move(hello));
    }

    void answered() {
        std::lock_guard lock(mutex_);
        backoff_ = kFirstRetry;
    }

    // On the session's reader thread.
    void closed(Session& session, const std::string& reason) {
        // A close made on this side is not an error worth logging.
        if (reason != Link::kClosedHere)
            indigo_error("indigo: server %s: connection closed%s%s", name_.c_str(), reason.empty() ? "" : ": ",
                         reason.c_str());
        // Devices are removed even for a stale session or during stop, before the lock is taken.
        session.link.close();
        session.mirror.removeAll();
        {
            std::lock_guard lock(mutex_);
            // A stopping server or a replaced session changes no state and schedules no retry.
            if (stopping_ || session_.get() != &session) return;
            // Only a link that refused the peer's input is cut off; any other close is retried on
            // the backoff.
            if (!session.link.inputRefused()) {
                lostLocked(reason.empty() || reason == Link::kPeerGone ? std::string("the server closed the connection")
                                                                       : reason);
                return;
            }
            state_ = RemoteState::CutOff;
            reason_ = reason;
        }
        // Logged with no lock held: the log reaches the client's delegates.
        indigo_error("indigo: server %s: cut off for what it sent; it is not tried again until asked", name_.c_str());
    }

    // With mutex_ held: the next attempt after the pause, which doubles for the one after.
    void lostLocked(std::string reason) {
        // With a first pause of, say, 1 s, tries come after 1, 2, 4, 8 s and so on until
        // kLongestRetry caps the pause.
        state_ = RemoteState::Lost;
        reason_ = std::move(reason);
        retryAt_ = timerNow() + backoff_;
        indigo_set_timer(&adapter_, seconds(backoff_), &RemoteServer::retryTimer);
        backoff_ = std::min<Clock::duration>(backoff_ * 2, kLongestRetry);
    }

    // Runs on a bus worker with the adapter as key; cancelTimersOf(&adapter_) in stop() waits for
    // it.
    static void retryTimer(indigo_device* device) { static_cast<RemoteServer*>(device->device_context)->attempt(); }

    // On a bus worker.
    void attempt() {
        // The previous session is destroyed outside the lock, because its destructor joins a
        // reader that may be inside closed().
        std::unique_ptr<Session> ended;
        {
            std::lock_guard lock(mutex_);
            // A timer of an earlier pause, or one of two asks to try at once.
            if (stopping_ || (state_ != RemoteState::Lost && state_ != RemoteState::CutOff) || timerNow() < retryAt_)
                return;
            ended = std::move(session_);
            state_ = RemoteState::Connecting;
            // Lets onOwnThread recognise this worker while it connects.
            attemptThread_ = std::this_thread::get_id();
        }
        ended.reset(); // its threads have ended or are ending
        std::string reason;
        // Connecting runs unlocked; stop's write to wakeFd_ ends the wait early.
        const int fd = connectTo(host_.c_str(), port_, reason, wakeFd_);
        {
            std::lock_guard lock(mutex_);
            attemptThread_ = {};
            // A stop during the connect throws the new socket away; state stays Connecting.
            if (stopping_) {
                if (fd >= 0) ::close(fd);
                return;
            }
            if (fd >= 0)
                begin(fd);
            else
                lostLocked(reason);
        }
        // Logged after the lock is released, as in closed().
        if (fd >= 0)
            indigo_error("indigo: server %s: connected again", name_.c_str());
        else
            indigo_debug("indigo: server %s: cannot connect again: %s", name_.c_str(), reason.c_str());
    }

    const std::string name_;
    const std::string host_;
    const int port_;
    // stop() writes to it and nothing reads it, so every later connect gives up at once.
    const int wakeFd_;
    // The key of this server's timers and the device handed out as the entry's protocol adapter.
    indigo_device adapter_{};

    mutable std::mutex mutex_;
    std::unique_ptr<Session> session_; // the connection, or the last one once it ended
    // Connecting until start() installs the first session.
    RemoteState state_ = RemoteState::Connecting;
    std::string reason_;
    // attempt() ignores timers that fire before this, as those of an earlier, longer pause do.
    Clock::time_point retryAt_{};
    Clock::duration backoff_ = kFirstRetry;
    std::thread::id attemptThread_{};
    bool stopping_ = false;
};

// Guards the connection table and the slots of indigo_available_servers.
std::mutex& tableMutex() {
    static std::mutex mutex;
    return mutex;
}

// The connection behind each slot of indigo_available_servers (null: the slot is free).
std::unique_ptr<RemoteServer>* connections() {
    // Allocated once and never freed, so its entries are not destroyed at program exit.
    static auto* table = new std::unique_ptr<RemoteServer>[INDIGO_MAX_SERVERS];
    return table;
}

// Matches by address only; -1 for null or any pointer outside indigo_available_servers.
int slotOf(const indigo_server_entry* entry) {
    for (int i = 0; i < INDIGO_MAX_SERVERS; ++i) {
        if (entry == &indigo_available_servers[i]) return i;
    }
    return -1;
}

} // namespace

} // namespace zeta::indigo::wire

namespace zeta::indigo {

using wire::RemoteServer;

indigo_server_entry* connectRemoteServer(const char* name, const char* host, int port, std::string& reason) {
    // Ports outside 1 to 65535 are refused before any lookup.
    if (host == nullptr || host[0] == '\0' || port <= 0 || port > 65535) {
        reason = "no host and port";
        indigo_error("indigo: cannot connect to a server without a host and a port (%s:%d)",
                     host != nullptr ? host : "", port);
        return nullptr;
    }
    // The first connect runs before the table lock is taken and without a wake descriptor, so it
    // cannot be cut short.
    const int fd = wire::connectTo(host, port, reason, -1);
    if (fd < 0) {
        indigo_error("indigo: cannot connect to %s:%d: %s", host, port, reason.c_str());
        return nullptr;
    }
    // An empty name falls back to host and port: host "mount" with port 7624 gives "mount:7624".
    const std::string label =
        name != nullptr && name[0] != '\0' ? std::string(name) : std::string(host) + ":" + std::to_string(port);

    std::lock_guard lock(wire::tableMutex());
    auto* table = wire::connections();
    int slot = -1;
    for (int i = 0; i < INDIGO_MAX_SERVERS && slot < 0; ++i) {
        if (table[i] == nullptr) slot = i;
    }
    if (slot < 0) {
        ::close(fd);
        reason = "already " + std::to_string(INDIGO_MAX_SERVERS) + " servers connected";
        indigo_error("indigo: cannot connect to %s: %s", label.c_str(), reason.c_str());
        return nullptr;
    }
    table[slot] = std::make_unique<RemoteServer>(label, host, port);
    indigo_server_entry& entry = indigo_available_servers[slot];
    entry = indigo_server_entry{};
    copyField(entry.name, label.c_str());
    copyField(entry.host, host);
    entry.port = port;
    // attempt() never writes this field or entry.thread, so after a reconnect both still describe
    // the first connection.
    entry.socket = fd; // the first connection's
    entry.protocol_adapter = table[slot]->adapter();
    // Started before thread() is read, since the reader handle comes from the session's link.
    table[slot]->start(fd);
    entry.thread = table[slot]->thread();
    entry.thread_started = true;
    indigo_log("indigo: connected to server %s", label.c_str());
    return &entry;
}

std::optional<RemoteStatus> remoteServerStatus(const indigo_server_entry* entry) {
    const int slot = wire::slotOf(entry);
    if (slot < 0) return std::nullopt;
    // Holding the table lock keeps indigo_disconnect_server from destroying the server during the
    // status read.
    std::lock_guard lock(wire::tableMutex());
    const auto& connection = wire::connections()[slot];
    if (connection == nullptr) return std::nullopt;
    return connection->status();
}

bool retryRemoteServer(indigo_server_entry* entry) {
    const int slot = wire::slotOf(entry);
    if (slot < 0) return false;
    std::lock_guard lock(wire::tableMutex());
    const auto& connection = wire::connections()[slot];
    if (connection == nullptr) return false;
    // Returns true even when the state makes retryNow do nothing.
    connection->retryNow();
    return true;
}

} // namespace zeta::indigo

extern "C" {

indigo_result indigo_connect_server(const char* name, const char* host, int port, indigo_server_entry** server_entry) {
    std::string reason;
    indigo_server_entry* entry = zeta::indigo::connectRemoteServer(name, host, port, reason);
    if (entry == nullptr) return INDIGO_FAILED;
    if (server_entry != nullptr) *server_entry = entry;
    return INDIGO_OK;
}

indigo_result indigo_disconnect_server(indigo_server_entry* server_entry) {
    const int slot = zeta::indigo::wire::slotOf(server_entry);
    if (slot < 0) return INDIGO_FAILED;
    std::unique_ptr<zeta::indigo::wire::RemoteServer> connection;
    {
        std::lock_guard lock(zeta::indigo::wire::tableMutex());
        auto* table = zeta::indigo::wire::connections();
        if (table[slot] == nullptr) return INDIGO_FAILED;
        // Refused from the connection's reader or its connecting worker, since stop() would wait
        // for that very thread.
        if (table[slot]->onOwnThread()) {
            indigo_error("indigo: a server cannot be disconnected from its own connection's callback");
            return INDIGO_FAILED;
        }
        // The slot is freed under the lock, and stop runs after it is released, so the slot can be
        // reused while the old server winds down.
        connection = std::move(table[slot]);
        indigo_available_servers[slot] = indigo_server_entry{};
    }
    connection->stop();
    return INDIGO_OK;
}

} // extern "C"
