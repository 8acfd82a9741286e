#pragma once
// One protocol stream to a peer: a socket, or a driver's stdout and stdin. A reader thread
// parses what arrives and hands each message on; a writer thread sends what is queued, in
// queue order, so that nothing that posts to the peer (bus callbacks included) ever waits
// on the network. Both let small messages gather for up to kGatherTime after a small read or
// write, so that a burst of them costs a few wake-ups, reads and writes rather than one each;
// the first after a quiet spell goes at once.
//
// The link ends when the peer closes, on a stream error (the parser's, or a write that
// fails), when the queue holds more than its limit (a peer that stops reading), or when its
// owner closes it. The closed handler then runs once, on the reader thread, with the reason
// (empty for an orderly end of the stream). The owner joins the threads and closes the
// descriptors afterwards; a link is not restarted.
//
// What the peer sent before the end is still read and handed on when the end came from the
// writing side: a client that sends a change and closes without reading what it was sent
// makes our next write fail, and its change must not be lost to that. Only the owner's
// close and a stream error stop the reading at once; input left unread then is logged.

#include "indigo/wire/indigo_xml_parser.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace zeta::indigo::wire {

// Something queued whose bytes are made on the writer thread, at most once, and may be
// shared between links. A large one may instead be written in pieces as they are made.
class OutgoingPiece {
public:
    virtual ~OutgoingPiece() = default;
    virtual std::string_view bytes() = 0;
    // What it counts against the queue limit before its bytes are made.
    virtual std::size_t weight() const = 0;
    // Writes itself through write (false: stop); by default all of bytes() at once.
    virtual bool writeTo(const std::function<bool(std::string_view)>& write) { return write(bytes()); }
    virtual bool streams() const { return false; }
};

class Link {
public:
    using MessageHandler = std::function<void(WireMessage&)>;
    using ClosedHandler = std::function<void(const std::string& reason)>;
    // Runs on the reader thread before anything is parsed. It may read (readSome) and put
    // bytes for the parser into initial; returning false ends the link there.
    using Prelude = std::function<bool(Link& link, std::string& initial)>;

    static constexpr std::size_t kDefaultQueueLimit = std::size_t{512} << 20;
    // The closed handler's reason when the owner closed the link, and when the peer went
    // away (reset the connection, or closed its end while being written to).
    static constexpr const char* kClosedHere = "closed by this side";
    static constexpr const char* kPeerGone = "the peer has gone";

    // The descriptors stay the caller's; they are made non-blocking.
    Link(std::string peer, int readFd, int writeFd, ParserLimits limits = {},
         std::size_t queueLimit = kDefaultQueueLimit);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // onEnded, when given, runs once both threads are done with the link (on the last of
    // them to finish): from then on join() does not wait.
    void start(MessageHandler onMessage, ClosedHandler onClosed, Prelude prelude = {},
               std::function<void()> onEnded = {});

    // Queue bytes for the peer. False once the link is closing.
    bool send(std::string text);
    bool send(std::shared_ptr<OutgoingPiece> piece);

    // Takes no more, sends what is queued (for at most grace), then ends the writer.
    void finishSending(std::chrono::milliseconds grace);
    // Ends both threads as soon as they see it.
    void close();
    // The same, with the reason the closed handler is given (when nothing ended it first).
    void close(const std::string& reason);
    // Waits for both threads; not on the reader thread itself.
    void join();

    bool onReaderThread() const { return std::this_thread::get_id() == readerId_.load(); }
    std::thread::native_handle_type readerHandle() { return reader_.native_handle(); }
    const std::string& peer() const { return peer_; }
    // Bytes written to the peer so far, and queued for it now.
    std::uint64_t bytesWritten() const { return written_.load(std::memory_order_relaxed); }
    std::size_t queuedBytes();
    // The most that was ever queued for it at once.
    std::size_t peakQueuedBytes();
    // Bytes the peer's side has acknowledged so far (nothing when the descriptor is no TCP
    // socket). Unlike a write returning, this moves with every piece the peer takes, however
    // little room that frees here, and not when this side's buffer grows.
    std::optional<std::uint64_t> bytesTaken() const;
    // What the socket says of the peer's side: bytes it has acknowledged, and bytes written
    // and not yet sent (it has no room for them); nothing when the descriptor is no TCP socket.
    struct SocketState {
        std::uint64_t acked;
        std::size_t unsent;
    };
    std::optional<SocketState> socketState() const;
    // Before start: runs when the peer takes bytes after the socket had no room for them, or
    // takes bytes once it has taken more than a socket takes in unread (kReadBytes): a peer
    // that reads, not one whose buffers soak up what it is sent.
    void onTakenAfterWait(std::function<void()> taken) { takenAfterWait_ = std::move(taken); }
    static constexpr std::uint64_t kReadBytes = std::uint64_t{1} << 20;
    // Before start: where the note that input was left unread at the end goes (by default,
    // the log).
    void reportUnreadTo(std::function<void(const std::string& note)> report) { reportUnread_ = std::move(report); }
    // Before start: the clock on which waiting() tells the time (none: it is never told).
    using Clock = std::chrono::steady_clock::time_point (*)();
    void timeWaitsBy(Clock clock) { clock_ = clock; }
    // Bytes that wait for the peer for want of room on its side: written to the socket and not
    // sent, or queued here while the socket is full (bytes merely on their way, however many,
    // do not wait); and since when it has taken none of them: since they began to wait, or
    // since its side last acknowledged some. Nothing while nothing waits.
    struct Waiting {
        std::size_t bytes;
        std::chrono::steady_clock::time_point since;
    };
    std::optional<Waiting> waiting();
    // True once the link ended because the peer's input could not be parsed.
    bool inputRefused() const { return inputRefused_.load(); }

    // For a prelude: reads what is there, waiting until something is, the stream ends (0) or
    // the link is closed (-1). After a small read it first lets more gather for a moment
    // (kGatherTime): a peer that sends small messages one at a time would otherwise cost a
    // wake-up, a read and an acknowledgement each, most of their cost to us and to the peer.
    long readSome(char* buffer, std::size_t size);

    static constexpr std::chrono::microseconds kGatherTime{100};
    // A read or a written batch under this is small: a burst may be under way.
    static constexpr std::size_t kSmallBytes = std::size_t{16} << 10;
    // For a prelude: writes all of it unless the link closes first; progress, when given,
    // runs after each write that the peer's socket took some of.
    bool writeAll(std::string_view bytes, const std::function<void()>& progress = {});

    // Before start, for a local socket: descriptors the peer passes with its bytes are
    // kept, in the order they came, for the message handler to take (the reader's own).
    void acceptDescriptors() { acceptsDescriptors_ = true; }
    // The oldest descriptor not yet taken (the caller closes it), or -1.
    int takeDescriptor();

private:
    struct Entry {
        std::string text;
        std::shared_ptr<OutgoingPiece> piece;
    };

    bool enqueue(Entry entry, std::size_t weight);
    void readLoop(Prelude prelude);
    void writeLoop();
    bool writeBytes(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                    const std::function<void()>& progress = {});
    // With mutex_ held: what the socket says of the peer's side now, when it says anything;
    // written: just after a write (the peer had room now). True when the peer has taken more
    // since the last look, and has taken so much in all that it reads.
    bool noteTakenLocked(const std::optional<SocketState>& state, std::chrono::steady_clock::time_point now,
                         bool written);
    // stopReading: the reader drops what is still to be read (otherwise it reads what is
    // already there first).
    void fail(const std::string& reason, bool stopReading);
    long readReady(char* buffer, std::size_t size);
    void logUnread(bool midMessage);
    // Waits kGatherTime, or less if the link is closed meanwhile.
    void letSmallMessagesGather();
    void threadEnded();

    const std::string peer_;
    const int readFd_;
    const int writeFd_;
    const ParserLimits limits_;
    const std::size_t queueLimit_;
    int wakeFd_ = -1;

    MessageHandler onMessage_;
    ClosedHandler onClosed_;
    std::function<void()> onEnded_;
    std::function<void()> takenAfterWait_;
    std::function<void(const std::string&)> reportUnread_;
    std::atomic<int> threadsRunning_{0};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> queue_;
    std::size_t queued_ = 0;
    std::size_t peakQueued_ = 0;
    Clock clock_ = nullptr;
    std::atomic<std::chrono::steady_clock::rep> waitingSince_{0};
    // Under mutex_: what the peer's side had acknowledged when last looked at, and whether
    // the socket held bytes for it then.
    std::uint64_t ackedSeen_ = 0;
    bool unsentSeen_ = false;
    std::chrono::steady_clock::time_point lookedAt_{};
    bool accepting_ = true;
    bool draining_ = false;
    std::chrono::steady_clock::time_point drainDeadline_{};
    bool closing_ = false;
    bool stopReading_ = false;
    std::string failure_;
    long drainLeft_ = -1;        // the reader's own: bytes still to read once the writing side ended
    bool lastReadSmall_ = false; // the reader's own
    // The writing thread's own: the socket had no room, when the peer had taken so much.
    bool heldBack_ = false;
    std::atomic<bool> socketFull_{false}; // the last write found no room
    std::uint64_t takenAtWait_ = 0;

    bool acceptsDescriptors_ = false;
    std::deque<int> descriptors_; // the reader thread's own

    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> inputRefused_{false};
    std::atomic<std::thread::id> readerId_{};
    std::thread reader_;
    std::thread writer_;
};

} // namespace zeta::indigo::wire
