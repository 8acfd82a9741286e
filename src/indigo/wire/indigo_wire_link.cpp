/*
 * Carries a peer's byte stream over one or two descriptors with two threads. The reader polls,
 * reads and feeds an XmlStreamParser whose messages go to onMessage_; the writer takes the whole
 * queue at once, gathers small entries into one write and writes the rest on their own. send
 * queues bytes, and enqueue closes the link when a peer that does not read would push the queue
 * past queueLimit_. fail and close set closing_ under mutex_ and signal the eventfd wakeFd_, which
 * wakes both threads, whereas finishSending lets the writer empty the queue before a deadline.
 * TCP_INFO tells how long bytes have waited and whether the peer takes them, which waiting() and
 * takenAfterWait_ report. onEnded_ runs once, after the second thread ends.
 */
#include "indigo/wire/indigo_wire_link.h"

#include "indigo/indigo_log.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace zeta::indigo::wire {

namespace {

// Reads start small and grow while they fill the buffer: most peers send little, and a
// connection that sends nothing should cost next to nothing.
constexpr std::size_t kFirstRead = std::size_t{16} << 10;
// The largest read buffer; kCoalesce is the size below which entries are gathered into one write
// and from which an entry is written on its own.
constexpr std::size_t kReadChunk = std::size_t{256} << 10;
constexpr std::size_t kCoalesce = std::size_t{64} << 10;

void makeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    // When the flags cannot be read the descriptor is left as it is.
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A write to a closed pipe raises SIGPIPE at the writing thread. The writer keeps it
// blocked, so the write fails with EPIPE instead; the pending signal is taken off here.
void blockBrokenPipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // Changes the calling thread's mask only.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void dropPendingBrokenPipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec zero{};
    // A zero timeout takes each pending SIGPIPE without waiting and stops when none is left.
    while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {}
}

// Bytes that have arrived and wait to be read (0 when that cannot be told).
long bytesWaiting(int fd) {
    int count = 0;
    // A failed ioctl and an empty buffer both give 0.
    return ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? count : 0;
}

} // namespace

Link::Link(std::string peer, int readFd, int writeFd, ParserLimits limits, std::size_t queueLimit)
    : peer_(std::move(peer)), readFd_(readFd), writeFd_(writeFd), limits_(limits), queueLimit_(queueLimit) {
    // May give -1; start then marks the link closing.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    makeNonBlocking(readFd_);
    // A socket used both ways is set only once.
    if (writeFd_ != readFd_) makeNonBlocking(writeFd_);
}

Link::~Link() {
    // Closing first lets both threads see closing_ and leave; they are joined before the
    // descriptors are closed. Received descriptors that were never taken are closed here.
    close();
    join();
    for (int fd : descriptors_)
        ::close(fd);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

int Link::takeDescriptor() {
    // Gives -1 when none is held; otherwise the caller owns the descriptor it gets.
    if (descriptors_.empty()) return -1;
    const int fd = descriptors_.front();
    descriptors_.pop_front();
    return fd;
}

void Link::start(MessageHandler onMessage, ClosedHandler onClosed, Prelude prelude, std::function<void()> onEnded) {
    onMessage_ = std::move(onMessage);
    onClosed_ = std::move(onClosed);
    onEnded_ = std::move(onEnded);
    // Set before either thread starts, so the count is 2 when the first thread ends and onEnded_
    // runs after the second.
    threadsRunning_.store(2);
    // Without an eventfd the threads cannot be woken, so the link starts as closing with this
    // reason and the writer leaves at once.
    if (wakeFd_ < 0) {
        failure_ = "no event descriptor";
        closing_ = true;
    }
    writer_ = std::thread([this] { writeLoop(); });
    reader_ = std::thread([this, prelude = std::move(prelude)]() mutable { readLoop(std::move(prelude)); });
}

bool Link::send(std::string text) {
    const std::size_t weight = text.size();
    // The weight is the byte count that queueLimit_ is measured against.
    return enqueue(Entry{std::move(text), nullptr}, weight);
}

bool Link::send(std::shared_ptr<OutgoingPiece> piece) {
    // A null piece is refused and nothing is queued.
    if (piece == nullptr) return false;
    const std::size_t weight = piece->weight();
    return enqueue(Entry{std::string(), std::move(piece)}, weight);
}

bool Link::enqueue(Entry entry, std::size_t weight) {
    std::lock_guard lock(mutex_);
    if (!accepting_ || closing_) return false;
    // An entry is always taken when the queue is empty, whatever its size, so one large message
    // cannot close an idle link. Example: with a 1 MiB limit and 900 KiB queued, 200 KiB more
    // closes the link.
    if (queued_ > 0 && queued_ + weight > queueLimit_) {
        if (failure_.empty()) failure_ = "the peer does not read: " + std::to_string(queued_) + " bytes are waiting";
        closing_ = true;
        accepting_ = false;
        const std::uint64_t one = 1;
        // Wakes the reader through the eventfd; notify_all wakes the writer waiting on changed_.
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
        changed_.notify_all();
        return false;
    }
    // Taken under the lock: the owner must not see bytes waiting with an older time.
    if (queued_ == 0 && !unsentSeen_ && clock_ != nullptr) waitingSince_.store(clock_().time_since_epoch().count());
    queued_ += weight;
    peakQueued_ = std::max(peakQueued_, queued_);
    queue_.push_back(std::move(entry));
    changed_.notify_one();
    return true;
}

void Link::finishSending(std::chrono::milliseconds grace) {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    // The first call fixes the deadline, and later calls do not extend it.
    if (!draining_) {
        draining_ = true;
        drainDeadline_ = std::chrono::steady_clock::now() + grace;
    }
    changed_.notify_all();
}

void Link::threadEnded() {
    // fetch_sub gives the value before the decrement: 1 means this thread was the last of the two.
    if (threadsRunning_.fetch_sub(1) == 1 && onEnded_) onEnded_();
}

void Link::fail(const std::string& reason, bool stopReading) {
    {
        std::lock_guard lock(mutex_);
        // The first reason is kept; later failures do not replace it.
        if (failure_.empty()) failure_ = reason;
        closing_ = true;
        // Once set, stopReading_ stays set. Write failures pass false, so the reader still takes
        // what has arrived.
        stopReading_ = stopReading_ || stopReading;
        accepting_ = false;
        changed_.notify_all();
    }
    const std::uint64_t one = 1;
    // Written outside the lock. Nothing here reads the counter back, so once written it stays
    // readable and every later poll on it returns at once.
    if (wakeFd_ >= 0) {
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }
}

void Link::close() {
    // The owner's close also stops the reading, unlike a write failure.
    fail(kClosedHere, true);
}

void Link::close(const std::string& reason) {
    fail(reason, true);
}

std::size_t Link::queuedBytes() {
    std::lock_guard lock(mutex_);
    return queued_;
}

std::size_t Link::peakQueuedBytes() {
    std::lock_guard lock(mutex_);
    return peakQueued_;
}

std::optional<Link::Waiting> Link::waiting() {
    // Without a clock no wait is reported.
    if (clock_ == nullptr) return std::nullopt;
    // The socket is queried before the lock is taken.
    const std::optional<SocketState> state = socketState();
    const auto now = clock_();
    std::optional<Waiting> waiting;
    bool reads;
    {
        std::lock_guard lock(mutex_);
        reads = noteTakenLocked(state, now, false);
        const std::size_t unsent = state ? state->unsent : 0;
        // A wait exists when the socket holds unsent bytes, or when entries are queued and the
        // last write found the socket full. Its size is the queued bytes plus the unsent ones, and
        // it began at waitingSince_.
        if (unsent > 0 || (queued_ > 0 && socketFull_.load()))
            waiting = Waiting{queued_ + unsent, std::chrono::steady_clock::time_point(
                                                    std::chrono::steady_clock::duration(waitingSince_.load()))};
    }
    // The callback runs after the lock is released.
    if (reads && takenAfterWait_) takenAfterWait_();
    return waiting;
}

bool Link::noteTakenLocked(const std::optional<SocketState>& state, std::chrono::steady_clock::time_point now,
                           bool written) {
    if (!state) return false;
    // The kernel's acknowledged-byte count grows as the peer takes bytes.
    const bool took = state->acked > ackedSeen_;
    const bool unsent = state->unsent > 0;
    const auto since = [&](std::chrono::steady_clock::time_point time) {
        // The max keeps waitingSince_ from moving back in time.
        waitingSince_.store(std::max(waitingSince_.load(), time.time_since_epoch().count()));
    };
    // Taken since the last look: after a write, just now; otherwise at some time since that
    // look, which is taken for the time (a peer that stopped just after it is not made new).
    if (took) since(written ? now : lookedAt_);
    // Bytes written with none queued (an HTTP answer) begin to wait when the socket holds them
    // back.
    if (unsent && !unsentSeen_ && queued_ == 0) since(now);
    ackedSeen_ = std::max(ackedSeen_, state->acked);
    unsentSeen_ = unsent;
    lookedAt_ = now;
    // Frames that fit the sockets' buffers never leave the socket without room, yet a peer
    // that has taken more than its buffers hold unread has read.
    return took && state->acked > kReadBytes;
}

void Link::join() {
    const std::thread::id self = std::this_thread::get_id();
    // A thread cannot join itself, so when join runs on the reader or the writer, that thread is
    // skipped.
    if (reader_.joinable() && reader_.get_id() != self) reader_.join();
    if (writer_.joinable() && writer_.get_id() != self) writer_.join();
}

void Link::letSmallMessagesGather() {
    // Waits up to kGatherTime unless the eventfd becomes readable, so more bytes can arrive and
    // the next read or write carries more of them.
    pollfd wake{wakeFd_, POLLIN, 0};
    const timespec gather{0, std::chrono::nanoseconds(kGatherTime).count()};
    ppoll(&wake, 1, &gather, nullptr);
}

long Link::readSome(char* buffer, std::size_t size) {
    for (;;) {
        // drainLeft_ is negative until a wake is seen; after that only the bytes that had arrived
        // by then are read.
        if (drainLeft_ >= 0) {
            // The writing side has ended: what had arrived by then is still read, no more,
            // unless the owner closes meanwhile.
            {
                std::lock_guard lock(mutex_);
                // Returning -1 ends the reader's loop.
                if (drainLeft_ == 0 || stopReading_) return -1;
            }
            const long n = readReady(buffer, std::min(size, static_cast<std::size_t>(drainLeft_)));
            if (n > 0) drainLeft_ -= n;
            // Nothing there yet (-2) ends the reading in drain mode instead of waiting for more.
            return n == -2 ? -1 : n;
        }
        if (lastReadSmall_) {
            lastReadSmall_ = false;
            letSmallMessagesGather(); // a close that cuts it short is seen below
        }
        pollfd fds[2] = {{readFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // No timeout is needed, because the eventfd wakes the poll.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fail(errnoText("poll"), true);
            return -1;
        }
        if (fds[1].revents != 0) {
            std::lock_guard lock(mutex_);
            if (stopReading_) return -1;
            // bytesWaiting may give 0, and the next pass then returns -1 at once.
            drainLeft_ = bytesWaiting(readFd_);
            continue;
        }
        if (fds[0].revents == 0) continue;
        const long n = readReady(buffer, size);
        // A small read makes the next call wait kGatherTime before it polls.
        lastReadSmall_ = n > 0 && static_cast<std::size_t>(n) < kSmallBytes;
        // -2 after a poll that saw input means nothing was there after all, so it polls again.
        if (n != -2) return n;
    }
}

// One read of what is there: the count, 0 at the end of the stream, -1 on failure, -2 when
// nothing is there yet.
long Link::readReady(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n;
        if (acceptsDescriptors_) {
            iovec data{buffer, size};
            // Room for 16 descriptors per read. More set MSG_CTRUNC, and the link then fails.
            alignas(cmsghdr) char control[CMSG_SPACE(16 * sizeof(int))];
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            // MSG_CMSG_CLOEXEC marks each received descriptor close-on-exec.
            n = recvmsg(readFd_, &message, MSG_CMSG_CLOEXEC);
            if (n >= 0) {
                for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
                    if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
                    // The count is the control length past the header, in ints.
                    const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    for (std::size_t k = 0; k < count; ++k) {
                        int fd;
                        // Copied with memcpy because CMSG_DATA need not be aligned for int.
                        std::memcpy(&fd, CMSG_DATA(part) + k * sizeof(int), sizeof fd);
                        descriptors_.push_back(fd);
                    }
                }
                // Descriptors already taken from this read stay queued and are closed with the
                // link.
                if ((message.msg_flags & MSG_CTRUNC) != 0) {
                    fail("descriptors passed beside the data were lost", true);
                    return -1;
                }
            }
        } else {
            n = ::read(readFd_, buffer, size);
        }
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return -2;
        if (errno == ECONNRESET) return 0; // a peer that vanished ends its stream like one that closed
        fail(errnoText("read"), true);
        return -1;
    }
}

std::optional<std::uint64_t> Link::bytesTaken() const {
    const std::optional<SocketState> state = socketState();
    return state ? std::optional<std::uint64_t>(state->acked) : std::nullopt;
}

std::optional<Link::SocketState> Link::socketState() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    // A tcp_info too short to hold tcpi_notsent_bytes gives nullopt, as does a descriptor that is
    // not a TCP socket.
    if (getsockopt(writeFd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes)
        return std::nullopt;
    return SocketState{info.tcpi_bytes_acked, info.tcpi_notsent_bytes};
}

void Link::logUnread(bool midMessage) {
    const long waiting = bytesWaiting(readFd_);
    std::string note;
    if (waiting > 0)
        note = "the connection ended with " + std::to_string(waiting) + " bytes of input unread";
    else if (midMessage)
        note = "the connection ended in the middle of a message";
    if (note.empty()) return;
    // The owner's hook, when set, takes the note instead of the log.
    if (reportUnread_)
        reportUnread_(note);
    else
        indigo_error("indigo: %s: %s", peer_.c_str(), note.c_str());
}

bool Link::writeAll(std::string_view bytes, const std::function<void()>& progress) {
    // Can run on a thread other than the writer; it blocks SIGPIPE there and waits with no
    // deadline.
    blockBrokenPipeSignal();
    return writeBytes(bytes, std::chrono::steady_clock::time_point::max(), progress);
}

bool Link::writeBytes(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                      const std::function<void()>& progress) {
    while (!bytes.empty()) {
        // A partial write loops on the rest.
        const ssize_t n = ::write(writeFd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            written_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            // Any progress clears socketFull_.
            socketFull_.store(false);
            const std::optional<SocketState> state =
                heldBack_ || clock_ != nullptr ? socketState() : std::optional<SocketState>();
            bool reads = false;
            if (clock_ != nullptr) {
                // What this side's buffer took is not what the peer took.
                const auto now = clock_();
                std::lock_guard lock(mutex_);
                reads = noteTakenLocked(state, now, true);
            }
            // Room made by the peer taking bytes, not by this side's buffer growing.
            if (heldBack_ && state && state->acked > takenAtWait_) {
                heldBack_ = false;
                reads = true;
            }
            if (reads && takenAfterWait_) takenAfterWait_();
            if (progress) progress();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) socketFull_.store(true);
        if (n < 0 && errno == EAGAIN && !heldBack_) {
            heldBack_ = true;
            // 0 when the socket cannot be queried.
            takenAtWait_ = bytesTaken().value_or(0);
        }
        if (n < 0 && errno != EAGAIN) {
            const bool gone = errno == EPIPE || errno == ECONNRESET;
            const std::string reason = gone ? std::string(kPeerGone) : errnoText("write");
            // With SIGPIPE blocked the signal stays pending, so it is taken off here.
            if (errno == EPIPE) dropPendingBrokenPipeSignal();
            // A write failure passes false, so the reader goes on with what has arrived.
            fail(reason, false);
            return false;
        }
        int timeout = -1;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The grace has run out while the peer has not taken the bytes.
            if (left.count() <= 0) {
                fail("the peer stopped reading", false);
                return false;
            }
            timeout = static_cast<int>(left.count());
        }
        pollfd fds[2] = {{writeFd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            fail(errnoText("poll"), false);
            return false;
        }
        // A wake means the link is closing: the write gives up without adding a reason.
        if (fds[1].revents != 0) return false;
    }
    return true;
}

void Link::writeLoop() {
    blockBrokenPipeSignal();
    std::string pending;
    bool lastBatchSmall = false;
    for (;;) {
        // Gathering happens before the queue is taken, so the wait is not under the lock.
        if (lastBatchSmall) letSmallMessagesGather();
        std::deque<Entry> batch;
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return closing_ || draining_ || !queue_.empty(); });
            // closing_ ends the loop at once, leaving queued entries unsent; draining ends it only
            // once the queue is empty.
            if (closing_ || (draining_ && queue_.empty())) break;
            // The swap takes the whole queue in one step, so enqueue can keep adding while this
            // batch is written without the lock.
            batch.swap(queue_);
            // One deadline covers the whole batch.
            if (draining_) deadline = drainDeadline_;
        }
        bool ok = true;
        std::size_t written = 0;
        for (std::size_t i = 0; i < batch.size() && ok; ++i) {
            Entry& entry = batch[i];
            // Counted before the write, so queued_ drops by the batch's weight even when a write
            // fails.
            written += entry.piece != nullptr ? entry.piece->weight() : entry.text.size();
            // A streaming piece writes itself in parts; the gathered bytes go out before it to
            // keep the order.
            if (entry.piece != nullptr && entry.piece->streams()) {
                if (!pending.empty()) {
                    ok = writeBytes(pending, deadline);
                    pending.clear();
                }
                ok = ok && entry.piece->writeTo([&](std::string_view piece) { return writeBytes(piece, deadline); });
                entry = Entry{};
                continue;
            }
            const std::string_view bytes = entry.piece != nullptr ? entry.piece->bytes() : std::string_view(entry.text);
            // Small messages go out together; a large one goes out on its own.
            if (bytes.size() < kCoalesce) {
                pending.append(bytes);
                // Example: three 10 KiB messages with more behind them are gathered; the bytes go
                // out once they reach 64 KiB or when the batch has no entry left.
                if (pending.size() < kCoalesce && i + 1 < batch.size()) continue;
            }
            if (!pending.empty()) {
                ok = writeBytes(pending, deadline);
                pending.clear();
            }
            // A large entry goes out after the gathered bytes before it, so the order is kept.
            if (ok && bytes.size() >= kCoalesce) ok = writeBytes(bytes, deadline);
            entry = Entry{}; // let go of bytes as soon as they are out
        }
        if (ok && !pending.empty()) ok = writeBytes(pending, deadline);
        pending.clear();
        // A small batch makes the next pass wait kGatherTime so that more can gather.
        lastBatchSmall = written < kSmallBytes;
        std::lock_guard lock(mutex_);
        // The min keeps queued_ from wrapping below zero.
        queued_ -= std::min(queued_, written);
        if (!ok) break;
    }
    threadEnded();
}

void Link::readLoop(Prelude prelude) {
    readerId_.store(std::this_thread::get_id());
    std::string reason;
    std::string initial;
    XmlStreamParser parser([this](WireMessage& message) { onMessage_(message); }, limits_);
    bool reading = true;
    // The prelude runs before any parsing and may leave bytes it read in initial; they are fed
    // before the loop.
    if (prelude && !prelude(*this, initial)) {
        reading = false;
        std::lock_guard lock(mutex_);
        reason = failure_; // empty when the prelude itself ended it
    } else if (!initial.empty() && !parser.feed(initial.data(), initial.size())) {
        reason = parser.error();
        inputRefused_.store(true);
        reading = false;
    }
    std::size_t capacity = kFirstRead;
    // No buffer is made when reading will not start.
    std::unique_ptr<char[]> buffer(reading ? new char[capacity] : nullptr);
    // ended marks a stream that ended or cannot go on; unread input is then not logged.
    bool ended = !reading;
    while (reading) {
        const long n = readSome(buffer.get(), capacity);
        if (n == 0) {
            ended = true;
            // finish gives an error when the stream ended inside a message.
            if (!parser.finish()) reason = parser.error();
            break;
        }
        if (n < 0) {
            std::lock_guard lock(mutex_);
            reason = failure_.empty() ? "closed" : failure_;
            break;
        }
        if (!parser.feed(buffer.get(), static_cast<std::size_t>(n))) {
            reason = parser.error();
            inputRefused_.store(true);
            ended = true; // the stream cannot go on: the rest is not input
            break;
        }
        // Example: a full 16 KiB read grows the buffer to 64 KiB, then to the 256 KiB cap. The old
        // bytes are already fed, so they are not copied.
        if (static_cast<std::size_t>(n) == capacity && capacity < kReadChunk) {
            capacity = std::min(capacity * 4, kReadChunk);
            buffer.reset(new char[capacity]);
        }
    }
    // The failure also stops the writer; an earlier reason is kept.
    if (!reason.empty()) fail(reason, true);
    // Logged only when reading stopped from this side, while input may still be unread.
    if (!ended) logUnread(parser.midMessage());
    // The reason is empty when the stream ended cleanly.
    if (onClosed_) onClosed_(reason);
    threadEnded();
}

} // namespace zeta::indigo::wire
