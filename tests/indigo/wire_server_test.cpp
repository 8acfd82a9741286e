// The server over real sockets on 127.0.0.1: what a client hears and when, in which names,
// changes going in, BLOB modes, HTTP on the same port, starting and stopping, clients that
// misbehave and a hundred that come and vanish at once.

#include "indigo/indigo_log.h"
#include "indigo/indigo_server.h"
#include "indigo/wire/indigo_wire_link.h"
#include "wire_fixtures.h"

#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace wire_test;
using testing::HasSubstr;
using zeta::indigo::wire::Link;
using zeta::indigo::wire::MessageKind;
using zeta::indigo::wire::WireMessage;

namespace {

constexpr const char* kDevice = "Wire Fixture";

class Server : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(indigo_attach_client(&local.client), INDIGO_OK);
        ASSERT_EQ(indigo_attach_device(&device.device), INDIGO_OK);
    }

    // A peer that has asked for everything and heard the device's definitions.
    std::unique_ptr<RawPeer> listener(const char* version = "1.7") {
        // Each call opens a fresh connection and sends getProperties with the given version; "2.0"
        // selects the bus's own names, as a later test shows. It then waits for all six
        // definitions, one EXPECT per name, so a missing one is reported by name and the peer is
        // still returned.
        auto peer = std::make_unique<RawPeer>(server.port);
        peer->send(std::string("<getProperties version='") + version + "'/>\n");
        for (const char* name : {"CONNECTION", "VALUE", "NOTE", "LAMP", "BLOB_SIZE", "DATA"})
            EXPECT_TRUE(peer->waitFor(wireIs(MessageKind::Define, kDevice, name))) << name;
        return peer;
    }

    // Changes one item through the local client, as a change from the bus side; setting BLOB_SIZE
    // makes the fixture device publish a new DATA frame of that many bytes, which the BLOB tests
    // depend on.
    void setNumber(const char* property, const char* item, double value) {
        // Arrays of one element, matching the count of 1 passed below.
        const char* items[] = {item};
        const double values[] = {value};
        indigo_change_number_property(&local.client, kDevice, property, 1, items, values);
    }

    CaughtLog log;
    RunningServer server;
    // Members are built in declaration order and destroyed in reverse, so the server is up before
    // SetUp attaches the device and the local client, and it outlives both.
    FixtureDevice device{kDevice};
    RecordingClient local{"local"};
};

TEST_F(Server, ListensTellsItsCountAndAnswersGetPropertiesInIndiNames) {
    EXPECT_NE(server.port, 0);
    // Before any peer connects, the first count the server reported is zero.
    EXPECT_EQ(RunningServer::counts().front(), 0);

    RawPeer peer(server.port);
    // A bare newline before getProperties must draw no reply; the 300 ms drain gives the server
    // time to answer if it wrongly would.
    peer.send("\n");
    peer.drain(300ms);
    EXPECT_THAT(peer.messages(), testing::IsEmpty()) << "nothing before getProperties";

    peer.send("<getProperties version='1.7'/>\n");
    const auto connection = peer.waitFor(wireIs(MessageKind::Define, kDevice, "CONNECTION"));
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->type, INDIGO_SWITCH_VECTOR);
    ASSERT_EQ(connection->items.size(), 2u);
    EXPECT_EQ(connection->items[0].name, "CONNECT");
    EXPECT_EQ(connection->items[1].name, "DISCONNECT");
    // At start the device is disconnected, so the second switch, DISCONNECT, is the one that is
    // on.
    EXPECT_TRUE(connection->items[1].on);
    const auto value = peer.waitFor(wireIs(MessageKind::Define, kDevice, "VALUE"));
    ASSERT_TRUE(value);
    // 1.25 and 0.5 are the fixture's starting value and step; the bad-client test relies on 1.25
    // staying untouched.
    EXPECT_EQ(value->items.at(0).value, 1.25);
    EXPECT_EQ(value->items.at(0).step, 0.5);
    const auto note = peer.waitFor(wireIs(MessageKind::Define, kDevice, "NOTE"));
    ASSERT_TRUE(note);
    // The markup characters, ampersand and quotes in the note arrive decoded, so escaping on the
    // way out is covered.
    EXPECT_EQ(note->items.at(0).text, "a <tagged> & \"quoted\" note");
    const auto lamp = peer.waitFor(wireIs(MessageKind::Define, kDevice, "LAMP"));
    ASSERT_TRUE(lamp);
    EXPECT_EQ(lamp->items.at(0).light, INDIGO_BUSY_STATE);
    ASSERT_TRUE(peer.waitFor(wireIs(MessageKind::Define, kDevice, "DATA")));
    // The count is reported asynchronously, so it is polled rather than read once.
    EXPECT_TRUE(eventually([] { return RunningServer::lastCount() == 1; }));

    // A request naming one property is answered with that one alone.
    RawPeer narrow(server.port);
    narrow.send("<getProperties version='1.7' device='Wire Fixture' name='NOTE'/>\n");
    ASSERT_TRUE(narrow.waitFor(wireIs(MessageKind::Define, kDevice, "NOTE")));
    narrow.drain(200ms);
    // Only one definition arrived in the drain window, so the device and name filter held.
    EXPECT_EQ(narrow.messages().size(), 1u);
}

TEST_F(Server, AClientSpeakingVersionTwoHearsTheBusNames) {
    auto peer = listener("2.0");
    // listener has already recorded the definitions, so they are searched in the stored messages
    // rather than waited for again.
    const auto connection = std::find_if(peer->messages().begin(), peer->messages().end(),
                                         wireIs(MessageKind::Define, kDevice, "CONNECTION"));
    ASSERT_NE(connection, peer->messages().end());
    EXPECT_EQ(connection->items.at(0).name, "CONNECTED");

    // The change uses the bus name as well, and the Set that comes back keeps it.
    peer->send("<newSwitchVector device='Wire Fixture' name='CONNECTION'><oneSwitch name='CONNECTED'>On</oneSwitch>"
               "</newSwitchVector>");
    const auto set = peer->waitFor(wireIs(MessageKind::Set, kDevice, "CONNECTION"));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->items.at(0).name, "CONNECTED");
    EXPECT_TRUE(set->items.at(0).on);
}

TEST_F(Server, ChangesFromAClientReachTheDeviceAndComeBackAsSets) {
    auto peer = listener();
    // Newlines and indentation between elements must be tolerated.
    peer->send("<newSwitchVector device='Wire Fixture' name='CONNECTION'>\n  <oneSwitch name='CONNECT'>On</oneSwitch>\n"
               "</newSwitchVector>\n");
    const auto connected = peer->waitFor(wireIs(MessageKind::Set, kDevice, "CONNECTION"));
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->state, INDIGO_OK_STATE);
    EXPECT_EQ(connected->items.at(0).name, "CONNECT");
    EXPECT_TRUE(connected->items.at(0).on);
    EXPECT_FALSE(connected->items.at(1).on);
    // The device's own switch confirms that the change was delivered, not just echoed.
    EXPECT_TRUE(device.connection->items[0].sw.value);

    // "-1:30" is sexagesimal: -1 and 30/60 give -1.5, with the sign applied to the minutes as
    // well.
    peer->send(
        "<newNumberVector device='Wire Fixture' name='VALUE'><oneNumber name='X'>-1:30</oneNumber></newNumberVector>");
    const auto value = peer->waitFor(wireIs(MessageKind::Set, kDevice, "VALUE"));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->items.at(0).value, -1.5);
    // The local bus client sees the same update, so a wire change reaches the other clients too.
    EXPECT_TRUE(local.waitFor(
        [](const BusEvent& h) { return h.kind == "update" && h.name == "VALUE" && h.number("X") == -1.5; }));

    // The UTF-8 bytes pass through unchanged, while &amp; decodes to a single &.
    peer->send("<newTextVector device='Wire Fixture' name='NOTE'><oneText name='TEXT'>caf\xc3\xa9 &amp; more</oneText>"
               "</newTextVector>");
    const auto note = peer->waitFor(wireIs(MessageKind::Set, kDevice, "NOTE"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->items.at(0).text, "caf\xc3\xa9 & more");

    // As indi_setprop does: the request, then the sending side closed at once.
    RawPeer quick(server.port);
    // Both messages go in one write, just before the half-close.
    quick.send("<getProperties version='1.7'/>\n<newNumberVector device='Wire Fixture' name='VALUE'>"
               "<oneNumber name='X'>42</oneNumber></newNumberVector>\n");
    // Only the sending side closes: the server must still act on the buffered change and answer
    // before it closes its end.
    shutdown(quick.fd(), SHUT_WR);
    EXPECT_TRUE(quick.waitFor([](const WireMessage& m) {
        return m.kind == MessageKind::Set && m.name == "VALUE" && m.items.at(0).value == 42;
    }));
    EXPECT_TRUE(quick.waitForClose());
    // The change reached the device even though the client had stopped sending.
    EXPECT_EQ(device.value->items[0].number.value, 42);
}

TEST_F(Server, BlobsFollowEachClientsEnableBlob) {
    // Four peers, one per mode: default (no enableBLOB), Also, Only, and URL for DATA alone in the
    // 2.0 dialect.
    auto never = listener();
    auto also = listener();
    also->send("<enableBLOB device='Wire Fixture'>Also</enableBLOB>\n");
    auto only = listener();
    only->send("<enableBLOB device='Wire Fixture'>Only</enableBLOB>\n");
    auto byUrl = listener("2.0");
    byUrl->send("<enableBLOB device='Wire Fixture' name='DATA'>URL</enableBLOB>\n");
    // A round trip on each peer makes sure its enableBLOB has been read.
    for (RawPeer* peer : {also.get(), only.get(), byUrl.get()}) {
        peer->send("<getProperties version='1.7' device='Wire Fixture' name='DATA'/>\n");
        ASSERT_TRUE(peer->waitFor(wireIs(MessageKind::Define, kDevice, "DATA")));
    }

    // The device now publishes a 1000-byte DATA frame whose content equals pattern(1000, 7).
    setNumber("BLOB_SIZE", "SIZE", 1000);
    // A peer that hears this VALUE Set was sent everything queued before it, so checking the
    // default peer for DATA afterwards is meaningful.
    setNumber("VALUE", "X", 7); // a marker after the BLOB
    const std::vector<std::uint8_t> first = pattern(1000, 7);

    const auto blobOf = [](const WireMessage& m) {
        return std::vector<std::uint8_t>(m.items.at(0).bytes.begin(), m.items.at(0).bytes.end());
    };
    const auto received = also->waitFor(wireIs(MessageKind::Set, kDevice, "DATA"));
    ASSERT_TRUE(received);
    EXPECT_EQ(blobOf(*received), first);
    EXPECT_EQ(received->items.at(0).format, ".bin");

    ASSERT_TRUE(never->waitFor(wireIs(MessageKind::Set, kDevice, "VALUE")));
    for (const WireMessage& m : never->messages())
        EXPECT_FALSE(m.kind == MessageKind::Set && m.name == "DATA") << "a BLOB reached a client that never asked";
    // The default peer still receives non-BLOB Sets such as BLOB_SIZE.
    EXPECT_TRUE(std::any_of(never->messages().begin(), never->messages().end(),
                            wireIs(MessageKind::Set, kDevice, "BLOB_SIZE")));

    const auto onlyBlob = only->waitFor(wireIs(MessageKind::Set, kDevice, "DATA"));
    ASSERT_TRUE(onlyBlob);
    EXPECT_EQ(blobOf(*onlyBlob), first);

    const auto link = byUrl->waitFor(wireIs(MessageKind::Set, kDevice, "DATA"));
    ASSERT_TRUE(link);
    // In URL mode the report carries no bytes inline, only a link.
    EXPECT_TRUE(link->items.at(0).bytes.empty());
    const std::string url = link->items.at(0).url;
    // The link points at this server's own port under /blob/ and keeps the frame's format as its
    // suffix.
    ASSERT_THAT(url, HasSubstr("http://127.0.0.1:" + std::to_string(server.port) + "/blob/"));
    ASSERT_THAT(url, testing::EndsWith(".bin"));
    // Everything from /blob/ onward becomes the HTTP request target.
    const std::string path = url.substr(url.find("/blob/"));
    // Sends a plain HTTP request on the protocol port, reads until the server closes, and returns
    // the raw reply.
    const auto get = [&](const std::string& target) {
        RawPeer http(server.port);
        http.rawOnly();
        http.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        http.waitForClose();
        return http.bytes();
    };
    const std::string answer = get(path);
    ASSERT_THAT(answer, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(answer, HasSubstr("Content-Length: 1000\r\n"));
    // The body, everything after the blank line ending the headers, is exactly the frame.
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), std::string(first.begin(), first.end()));

    // A new 10-byte frame replaces the old one; once its Set has arrived, the first link must no
    // longer resolve.
    setNumber("BLOB_SIZE", "SIZE", 10);
    ASSERT_TRUE(byUrl->waitFor(wireIs(MessageKind::Set, kDevice, "DATA")));
    EXPECT_THAT(get(path), testing::StartsWith("HTTP/1.1 404")) << "a URL names one update, not the latest";

    // Only: the BLOBs of the device and nothing else of it.
    ASSERT_TRUE(only->waitFor(wireIs(MessageKind::Set, kDevice, "DATA")));
    // An Only peer's Sets are all DATA: BLOB_SIZE and VALUE changes never reach it.
    for (const WireMessage& m : only->messages()) {
        if (m.kind == MessageKind::Set) {
            EXPECT_EQ(m.name, "DATA");
        }
    }
}

// A device that goes Busy or Alert may still hold its last frame: a client of the bus's dialect,
// whatever its BLOB mode, is told the state without the bytes or a link to them; one of INDI's,
// which takes every BLOB report for a new frame, is not told. Only the next Ok report brings a
// frame, the new one.
TEST_F(Server, OnlyAnOkBlobReportCarriesTheFrame) {
    auto also = listener();
    auto byUrl = listener("2.0");
    also->send("<enableBLOB device='Wire Fixture'>Also</enableBLOB>\n");
    byUrl->send("<enableBLOB device='Wire Fixture' name='DATA'>URL</enableBLOB>\n");
    for (RawPeer* peer : {also.get(), byUrl.get()}) {
        peer->send("<getProperties version='1.7' device='Wire Fixture' name='DATA'/>\n");
        ASSERT_TRUE(peer->waitFor(wireIs(MessageKind::Define, kDevice, "DATA")));
    }
    // Publishes a frame of the given size and requires the 1.7 peer's next DATA Set to be Ok with
    // exactly those bytes, and the URL peer's next one to be Ok with a link.
    const auto frameIn = [&](std::size_t size) {
        setNumber("BLOB_SIZE", "SIZE", static_cast<double>(size));
        const auto frame = also->waitFor(wireIs(MessageKind::Set, kDevice, "DATA"));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->state, INDIGO_OK_STATE);
        const std::vector<std::uint8_t> sent = pattern(size, 7);
        EXPECT_TRUE(
            std::equal(sent.begin(), sent.end(), frame->items.at(0).bytes.begin(), frame->items.at(0).bytes.end()));
        const auto link = byUrl->waitFor(wireIs(MessageKind::Set, kDevice, "DATA"));
        ASSERT_TRUE(link);
        EXPECT_EQ(link->state, INDIGO_OK_STATE);
        EXPECT_THAT(link->items.at(0).url, HasSubstr("/blob/"));
    };
    // A small frame goes out as one text, a large one in pieces: both paths are held to it.
    for (const std::size_t size : {std::size_t{1000}, std::size_t{3} << 20}) {
        frameIn(size);
        for (const indigo_property_state state : {INDIGO_BUSY_STATE, INDIGO_ALERT_STATE}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, state " + std::to_string(state));
            // Busy or Alert is only meaningful here if the device still holds the previous frame.
            ASSERT_EQ(device.data->items[0].blob.size, static_cast<std::int64_t>(size)) << "the old frame is held";
            device.data->state = state;
            // Only the state changes; the held blob item goes out as it is.
            indigo_update_property(&device.device, device.data, nullptr);
            // Only the 2.0 peer is checked for the report; the 1.7 peer is checked by frameIn,
            // whose next read must be an Ok frame.
            const auto report = byUrl->waitFor(wireIs(MessageKind::Set, kDevice, "DATA"));
            ASSERT_TRUE(report);
            EXPECT_EQ(report->state, state);
            ASSERT_EQ(report->items.size(), 1u);
            EXPECT_TRUE(report->items[0].bytes.empty());
            EXPECT_TRUE(report->items[0].url.empty());
            EXPECT_EQ(report->items[0].format, ".bin");
        }
    }
    // The INDI client's next BLOB report is that frame (frameIn reads it as the next).
    frameIn(77);
}

// A frame large enough to go out in pieces as it is encoded reaches every client that asked
// whole, in either dialect, frame after frame, whatever size its last piece has.
TEST_F(Server, LargeFramesReachEveryClientWholeInPieces) {
    // Three 1.7 peers and one 2.0 peer, all in Also mode, each confirmed by a DATA definition
    // round trip.
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (const char* version : {"1.7", "2.0", "1.7", "1.7"}) {
        peers.push_back(listener(version));
        peers.back()->send("<enableBLOB device='Wire Fixture'>Also</enableBLOB>\n"
                           "<getProperties version='1.7' device='Wire Fixture' name='DATA'/>\n");
        ASSERT_TRUE(peers.back()->waitFor(wireIs(MessageKind::Define, kDevice, "DATA")));
    }
    // Exactly 3 MiB (3145728 bytes) and 2 MiB plus 5 (2097157 bytes): the two sizes leave
    // different remainders for the final piece.
    for (const std::size_t size : {std::size_t{3} << 20, (std::size_t{2} << 20) + 5}) {
        SCOPED_TRACE(size);
        setNumber("BLOB_SIZE", "SIZE", static_cast<double>(size));
        const std::vector<std::uint8_t> sent = pattern(size, 7);
        for (auto& peer : peers) {
            // Peers are read one after another, so the server must keep writing to all of them
            // while earlier ones are being read.
            const auto frame = peer->waitFor(wireIs(MessageKind::Set, kDevice, "DATA"));
            ASSERT_TRUE(frame);
            ASSERT_EQ(frame->items.size(), 1u);
            EXPECT_TRUE(
                std::equal(sent.begin(), sent.end(), frame->items[0].bytes.begin(), frame->items[0].bytes.end()));
        }
    }
}

// A client that sends a change and goes without reading makes the server's next write fail;
// the change it sent first must not be lost to that. The client reads little, so that the
// server is in the middle of writing a frame to it when it goes.
TEST_F(Server, AChangeSentBeforeTheClientClosedUnreadIsDeliveredHoweverTheWriteEnds) {
    // A 4 MiB starting size (4194304 bytes), so each round's frame is large.
    setNumber("BLOB_SIZE", "SIZE", 4 << 20);
    // Twenty rounds, since where the write is when the client goes varies from run to run.
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A 16 KiB (16384-byte) receive buffer, set before connect, keeps the server's write of a
        // multi-megabyte frame stalled.
        const int small = 16 << 10;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        {
            // The peer adopts the socket and closes it at the end of the scope.
            RawPeer peer(RawPeer::Adopt{}, fd);
            peer.send("<getProperties version='1.7'/>\n<enableBLOB device='Wire Fixture'>Also</enableBLOB>\n");
            ASSERT_TRUE(peer.waitFor(wireIs(MessageKind::Define, kDevice, "DATA")));
            // The frame the server is still writing when the client goes.
            setNumber("BLOB_SIZE", "SIZE", (4 << 20) + round);
            // The wait is for BLOB_SIZE, not DATA, so the frame itself stays largely unread.
            ASSERT_TRUE(peer.waitFor(wireIs(MessageKind::Set, kDevice, "BLOB_SIZE")));
            // 1000 + round is unique to each round, so the wait below cannot be satisfied by an
            // earlier round's update.
            const std::string change = "<newNumberVector device='Wire Fixture' name='VALUE'><oneNumber name='X'>" +
                                       std::to_string(1000 + round) + "</oneNumber></newNumberVector>\n";
            ASSERT_TRUE(peer.send(change));
            // The half-close happens after the change is sent; the scope end then closes the
            // socket with the frame still unread.
            shutdown(fd, SHUT_WR);
        } // closed with the frame unread
        EXPECT_TRUE(local.waitFor([&](const BusEvent& h) {
            return h.kind == "update" && h.name == "VALUE" && h.number("X") == 1000 + round;
        })) << "the change was lost";
    }
    // Every one of the twenty clients must be gone in the end.
    EXPECT_TRUE(eventually([] { return RunningServer::lastCount() == 0; }));
}

// The link alone on a socket pair, its reader held inside a message while the test acts.
class LinkEnd : public testing::Test {
protected:
    void SetUp() override {
        // captureLog collects log lines for logged() to search.
        indigo_log_message_handler = captureLog;
        // ends_[0] serves the link for both reading and writing; ends_[1] plays the peer.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
        link = std::make_unique<Link>("link under test", ends_[0], ends_[0]);
        link->start(
            [this](WireMessage& message) {
                // Only the first message blocks its handler until release(); later ones pass
                // straight through.
                const bool first = heard.fetch_add(1) == 0;
                {
                    std::lock_guard lock(mutex_);
                    devices_.push_back(message.device);
                }
                if (first) {
                    released_.wait();
                    // With closeOnFirst, the link is closed from inside its own reader, while
                    // later input still waits in the socket.
                    if (closeOnFirst) link->close();
                }
            },
            [this](const std::string& reason) {
                // The end reason is written on the link's thread and read by the test, so it is
                // guarded by the mutex.
                std::lock_guard lock(mutex_);
                reason_ = reason;
            });
    }
    void TearDown() override {
        // Release first, so a reader blocked in the handler can return before the link is
        // destroyed.
        release();
        link.reset();
        ::close(ends_[0]);
        if (ends_[1] >= 0) ::close(ends_[1]);
        indigo_log_message_handler = nullptr;
    }

    // The device attribute is what the handler records, so the test can tell which messages were
    // read.
    void peerSends(const std::string& device) {
        const std::string text = "<getProperties version='1.7' device='" + device + "'/>\n";
        ASSERT_EQ(::write(ends_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void peerCloses() {
        ::close(ends_[1]);
        ends_[1] = -1;
    }
    void release() {
        // A promise may be satisfied only once, so the flag stops a second set_value when a test
        // and TearDown both release.
        if (!releasedOnce_) release_.set_value();
        releasedOnce_ = true;
    }
    std::vector<std::string> devices() {
        std::lock_guard lock(mutex_);
        return devices_;
    }
    std::string reason() {
        std::lock_guard lock(mutex_);
        return reason_;
    }

    std::unique_ptr<Link> link;
    // Incremented on the reader thread and polled by the test, so it is atomic.
    std::atomic<int> heard{0};
    bool closeOnFirst = false;

private:
    int ends_[2] = {-1, -1};
    std::promise<void> release_;
    // Shared so the reader thread can wait on it without taking the future from the fixture.
    std::shared_future<void> released_ = release_.get_future().share();
    bool releasedOnce_ = false;
    std::mutex mutex_;
    std::vector<std::string> devices_;
    std::string reason_;
};

TEST_F(LinkEnd, WhatThePeerSentBeforeItWentIsReadAfterAWriteToItFailed) {
    peerSends("first");
    // The reader is now held inside the first message.
    ASSERT_TRUE(eventually([&] { return heard.load() == 1; }));
    peerSends("second");
    peerCloses();
    // The writing side ends while the reader is still busy with the first message.
    EXPECT_TRUE(eventually([&] { return !link->send("<pingReply uid='1'/>\n"); }));
    release();
    link->join();
    // The second message, already in the socket before the peer closed, is still delivered after
    // the failed write.
    EXPECT_THAT(devices(), testing::ElementsAre("first", "second"));
    // The end is attributed to the peer leaving, not to a local close.
    EXPECT_EQ(reason(), Link::kPeerGone);
    EXPECT_FALSE(logged("link under test: the connection ended with")) << "nothing was left unread";
}

TEST_F(LinkEnd, InputLeftUnreadWhenTheOwnerClosesIsLogged) {
    closeOnFirst = true;
    peerSends("first");
    ASSERT_TRUE(eventually([&] { return heard.load() == 1; }));
    peerSends("second");
    release();
    link->join();
    // Closing inside the first message means the second is never handed over.
    EXPECT_THAT(devices(), testing::ElementsAre("first"));
    EXPECT_EQ(reason(), Link::kClosedHere);
    EXPECT_TRUE(
        eventually([] { return logged("link under test: the connection ended with 47 bytes of input unread"); }));
}

TEST_F(Server, AnswersHttpForItsResourcesOnTheSamePort) {
    unsigned char page[] = "<html>control</html>";
    // sizeof counts the terminating NUL, so subtracting 1 gives the 20 bytes that the HEAD reply's
    // Content-Length reports.
    indigo_server_add_resource("/ctrl", page, sizeof page - 1, "text/html");
    const auto ask = [&](const std::string& request) {
        RawPeer http(server.port);
        http.rawOnly();
        http.send(request);
        EXPECT_TRUE(http.waitForClose());
        return http.bytes();
    };
    // The query string is ignored when matching the resource path.
    const std::string got = ask("GET /ctrl?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_THAT(got, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(got, HasSubstr("Content-Type: text/html\r\n"));
    EXPECT_THAT(got, testing::EndsWith("\r\n\r\n<html>control</html>"));
    // HEAD gets headers with the length but no body after the blank line.
    const std::string head = ask("HEAD /ctrl HTTP/1.0\r\n\r\n");
    EXPECT_THAT(head, HasSubstr("Content-Length: 20\r\n"));
    EXPECT_THAT(head, testing::EndsWith("\r\n\r\n"));
    EXPECT_THAT(ask("GET /nothing HTTP/1.1\r\n\r\n"), testing::StartsWith("HTTP/1.1 404"));
    // A known path with an unsupported method gets 405, not 404.
    EXPECT_THAT(ask("POST /ctrl HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), testing::StartsWith("HTTP/1.1 405"));
    // Every count reported during the test stays zero.
    for (int count : RunningServer::counts())
        EXPECT_EQ(count, 0) << "an HTTP request is not a protocol client";
}

TEST_F(Server, ABadClientIsClosedWithALogLineAndTheOthersGoOn) {
    struct Case {
        const char* what;
        std::string bytes;
        // Used for the truncated message: the half-close produces end of stream in the middle of
        // an element.
        bool endsHere; // the sending side closes after the bytes
        const char* reason;
    };
    // Each case pairs the bytes sent with a substring the log line must contain.
    const std::vector<Case> cases = {
        {"malformed XML", "<newNumberVector device='Wire Fixture' name='VALUE'><<oneNumber/>", false, "malformed XML"},
        {"base64 that does not decode",
         "<newBLOBVector device='Wire Fixture' name='DATA'><oneBLOB name='IMAGE' size='3' format='.bin'>QU!D</oneBLOB>"
         "</newBLOBVector>",
         false, "not base64"},
        {"a BLOB whose size disagrees with its data",
         "<newBLOBVector device='Wire Fixture' name='DATA'><oneBLOB name='IMAGE' size='30' format='.bin'>QUJD</oneBLOB>"
         "</newBLOBVector>",
         false, "where its size says 30"},
        {"a message cut off by the end of the stream",
         "<newNumberVector device='Wire Fixture' name='VALUE'><oneNumber name='X'>5", true, "middle of a message"},
    };
    auto good = listener();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The device's change counter must stay the same through the bad client's whole message.
        const int changesBefore = device.changes.load();
        RawPeer bad(server.port);
        // The bad peer first proves it is an active client before sending its bad bytes.
        bad.send("<getProperties version='1.7' device='Wire Fixture' name='LAMP'/>\n");
        ASSERT_TRUE(bad.waitFor(wireIs(MessageKind::Define, kDevice, "LAMP")));
        bad.send(c.bytes);
        if (c.endsHere) shutdown(bad.fd(), SHUT_WR);
        EXPECT_TRUE(bad.waitForClose());
        EXPECT_TRUE(eventually([&] { return logged(c.reason); })) << "no log line for it";
        EXPECT_EQ(device.changes.load(), changesBefore) << "nothing of the bad message reached the device";
        // The value keeps the fixture's starting 1.25, so not even part of a number change was
        // applied.
        EXPECT_EQ(device.value->items[0].number.value, 1.25);

        // The good peer's changes still round-trip after each bad client is dropped.
        good->send("<newTextVector device='Wire Fixture' name='NOTE'><oneText name='TEXT'>still "
                   "here</oneText></newTextVector>");
        EXPECT_TRUE(good->waitFor([](const WireMessage& m) {
            return m.kind == MessageKind::Set && m.name == "NOTE" && m.items.at(0).text == "still here";
        }));
        // The NOTE is set back, so the next round's "still here" is again a new value.
        good->send(
            "<newTextVector device='Wire Fixture' name='NOTE'><oneText name='TEXT'>reset</oneText></newTextVector>");
        EXPECT_TRUE(good->waitFor([](const WireMessage& m) { return m.kind == MessageKind::Set && m.name == "NOTE"; }));
    }
    // Every bad client was removed; only the good peer is counted.
    EXPECT_TRUE(eventually([] { return RunningServer::lastCount() == 1; }));
}

TEST_F(Server, AClientThatGoesOrIsDroppedIsLoggedWithTheReason) {
    // The server names a client by its address as seen from the server, which is the peer's local
    // address and port.
    const auto nameOf = [](RawPeer& peer) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(peer.fd(), reinterpret_cast<sockaddr*>(&address), &length);
        return "indigo: server: client 127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    };
    std::string gone;
    {
        // The peer is destroyed at the end of this scope, closing the connection normally.
        auto peer = listener();
        gone = nameOf(*peer);
    }
    EXPECT_TRUE(eventually([&] { return loggedLine(gone + " went away"); }));

    auto bad = listener();
    const std::string dropped = nameOf(*bad) + " dropped: ";
    // The same malformed input as the bad-client test, here checked for the "dropped:" line that
    // carries the reason.
    bad->send("<newNumberVector device='Wire Fixture' name='VALUE'><<oneNumber/>");
    EXPECT_TRUE(bad->waitForClose());
    EXPECT_TRUE(eventually([&] {
        // The log lines are shared with the capturing handler, so the scan holds its mutex.
        std::lock_guard lock(test_support::logMutex);
        return std::any_of(test_support::logLines.begin(), test_support::logLines.end(), [&](const std::string& line) {
            return line.starts_with(dropped) && line.find("malformed XML") != std::string::npos;
        });
    }));
}

TEST_F(Server, AHundredClientsEachGetEveryPropertyAndTheServerOutlivesTheirVanishing) {
    constexpr int kClients = 100;
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < kClients; ++i) {
        peers.push_back(std::make_unique<RawPeer>(server.port));
        peers.back()->keepBytes(false);
    }
    // All hundred connect first and only then send, so the server holds them all at once.
    for (auto& peer : peers)
        peer->send("<getProperties version='1.7'/>\n");
    for (int i = 0; i < kClients; ++i) {
        for (const char* name : {"CONNECTION", "VALUE", "NOTE", "LAMP", "BLOB_SIZE", "DATA"})
            ASSERT_TRUE(peers[static_cast<std::size_t>(i)]->waitFor(wireIs(MessageKind::Define, kDevice, name)))
                << "client " << i << " lacks " << name;
    }
    EXPECT_TRUE(eventually([] { return RunningServer::lastCount() == kClients; }));
    // Every client hears an update too.
    setNumber("VALUE", "X", 3);
    for (auto& peer : peers)
        ASSERT_TRUE(peer->waitFor(wireIs(MessageKind::Set, kDevice, "VALUE")));

    for (auto& peer : peers)
        peer->vanish();
    // Posting while the connections are being torn down must not stop the server or block it.
    setNumber("VALUE", "X", 4); // posted while the server finds out they are gone
    EXPECT_TRUE(eventually([] { return RunningServer::lastCount() == 0; }));

    // A new client afterwards is served normally, change included.
    auto after = listener();
    after->send(
        "<newNumberVector device='Wire Fixture' name='VALUE'><oneNumber name='X'>5</oneNumber></newNumberVector>");
    EXPECT_TRUE(after->waitFor(wireIs(MessageKind::Set, kDevice, "VALUE")));
    EXPECT_EQ(device.value->items[0].number.value, 5);
}

TEST(ServerLifecycle, ABindFailureReturnsAtOnceAndTheServerStopsAndRunsAgain) {
    indigo_log_message_handler = captureLog;
    // A port someone else holds.
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    // The server is pointed at the held port, so its listen must fail.
    indigo_copy_name(indigo_server_bind_address, "127.0.0.1");
    indigo_server_tcp_port = ntohs(address.sin_port);
    // The failed start returns INDIGO_FAILED at once rather than retrying.
    EXPECT_EQ(indigo_server_start(nullptr), INDIGO_FAILED);
    EXPECT_TRUE(logged("cannot listen on port " + std::to_string(ntohs(address.sin_port))));
    close(holder);

    FixtureDevice device(kDevice);
    indigo_attach_device(&device.device);
    // Two runs prove the server can be stopped and started again in the same process.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        RunningServer server;
        // While one server runs, a second start is refused.
        EXPECT_EQ(indigo_server_start(nullptr), INDIGO_FAILED) << "one server at a time";
        EXPECT_TRUE(logged("already running"));
        RawPeer peer(server.port);
        peer.send("<getProperties version='1.7' device='Wire Fixture' name='VALUE'/>\n");
        ASSERT_TRUE(peer.waitFor(wireIs(MessageKind::Define, kDevice, "VALUE")));
        // Explicit shutdown, before the RunningServer goes out of scope, must close the open peer.
        indigo_server_shutdown();
        EXPECT_TRUE(peer.waitForClose()) << "shutting down closes every connection";
        EXPECT_TRUE(eventually([] { return RunningServer::lastCount() == 0; }));
    }
    // A second shutdown with no server running has no effect.
    indigo_server_shutdown(); // with no server running: nothing happens
    indigo_log_message_handler = nullptr;
}

} // namespace
