// Devices from elsewhere on the bus: a second bus in its own process reached with
// indigo_connect_server, a scripted peer speaking INDI's names and quirks on a socket of
// the test, and small driver scripts run as subprocesses.

#include "indigo/bus/indigo_timer_internal.h"
#include "indigo/indigo_log.h"
#include "indigo/indigo_remote.h"
#include "indigo/indigo_remote_state.h"
#include "indigo/indigo_subprocess_state.h"
#include "indigo/wire/indigo_base64.h"
#include "indigo/wire/indigo_wire_client.h"
#include "wire_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace wire_test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using zeta::indigo::wire::MessageKind;
using zeta::indigo::wire::WireMessage;

namespace {

// Scans every slot of the server table; a slot counts as in use while its thread_started is set,
// so false here shows that each connection the test made has given its slot back.
bool anyServerInUse() {
    for (const indigo_server_entry& entry : indigo_available_servers) {
        if (entry.thread_started) return true;
    }
    return false;
}

// A second bus, serving "Remote Fixture" (pattern seed 11).
class PeerBus {
public:
    // Starts the peer bus executable with the path of a port file, which the child writes once it
    // listens. The constructor blocks until that file exists, then reads the port with atoi, which
    // leaves 0 if the text is not a number. dir_ is declared before process_ so that it is built
    // first: process_'s initializer already uses dir_.path().
    PeerBus() : process_({WIRE_PEER_PATH, dir_.path() / "port"}, {}) {
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir_.path() / "port"); }))
            << "the peer bus did not start";
        // Read only after the file exists, so a test that reaches connect() sees the port the peer
        // bus actually listens on.
        port = std::atoi(readFile(dir_.path() / "port").c_str());
    }
    Process& process() { return process_; }
    int port = 0;

private:
    // Must stay declared above process_: members are built in declaration order, and the port file
    // path is taken from this directory.
    TempDir dir_;
    Process process_;
};

class Remote : public testing::Test {
protected:
    // The log handler goes in before anything can log, so captureLog sees every line the tests
    // later look for with logged().
    void SetUp() override {
        indigo_log_message_handler = captureLog;
        ASSERT_EQ(indigo_attach_client(&client.client), INDIGO_OK);
    }
    void TearDown() override {
        // Tests that disconnect on their own set entry to nullptr, so this skips entries already
        // taken down.
        if (entry != nullptr) indigo_disconnect_server(entry);
        indigo_log_message_handler = nullptr;
    }

    // Connects under the name "peer bus" and returns only once DATA is defined. DATA is the last
    // of the six properties in the order checked below, so all of the mirrored device is defined
    // when connect() returns.
    void connect() {
        ASSERT_EQ(indigo_connect_server("peer bus", "127.0.0.1", peer.port, &entry), INDIGO_OK);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(client.waitFor(heard("define", "Remote Fixture", "DATA")));
    }

    RecordingClient client{"local"};
    PeerBus peer;
    indigo_server_entry* entry = nullptr;
};

TEST_F(Remote, TheOtherBussDevicesAppearUnderTheirOwnNamesAndTakeChanges) {
    connect();
    EXPECT_TRUE(entry->thread_started);
    EXPECT_STREQ(entry->name, "peer bus");
    EXPECT_STREQ(entry->host, "127.0.0.1");
    EXPECT_EQ(entry->port, peer.port);
    EXPECT_THAT(client.definedNames("Remote Fixture"),
                ElementsAre("CONNECTION", "VALUE", "NOTE", "LAMP", "BLOB_SIZE", "DATA"));
    // The definitions have already been recorded by connect(), so each of these waits finds its
    // event at once.
    const auto connection = client.waitFor(heard("define", "Remote Fixture", "CONNECTION"));
    EXPECT_EQ(connection->value("CONNECTED"), "Off");
    EXPECT_EQ(connection->value("DISCONNECTED"), "On");
    // 1.25 and, below, -0.125 are exact binary fractions, so comparing doubles with EXPECT_EQ
    // checks that the value crossed both buses unchanged.
    EXPECT_EQ(client.waitFor(heard("define", "Remote Fixture", "VALUE"))->number("X"), 1.25);
    // The angle brackets, ampersand and double quotes have to survive XML escaping on the peer's
    // side and unescaping on this side.
    EXPECT_EQ(client.waitFor(heard("define", "Remote Fixture", "NOTE"))->value("TEXT"), "a <tagged> & \"quoted\" note");
    EXPECT_EQ(client.waitFor(heard("define", "Remote Fixture", "LAMP"))->value("LIGHT"), "2");

    // The mark is the count of events before the change, so the waits that follow match only
    // updates that arrive after it and never the definitions already recorded.
    const std::size_t mark = client.count();
    // Switching CONNECTION travels to the peer bus, and the OK-state update comes back over the
    // same connection.
    changeSwitch(&client.client, "Remote Fixture", "CONNECTION", "CONNECTED");
    const auto connected = client.waitFor(heard("update", "Remote Fixture", "CONNECTION", INDIGO_OK_STATE), mark);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->value("CONNECTED"), "On");
    changeNumber(&client.client, "Remote Fixture", "VALUE", "X", -0.125);
    const auto value = client.waitFor(heard("update", "Remote Fixture", "VALUE"), mark);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->number("X"), -0.125);

    // A client enumerating later hears the mirrored properties from the mirror itself.
    RecordingClient late{"late"};
    ASSERT_EQ(indigo_attach_client(&late.client), INDIGO_OK);
    // A nullptr device enumerates every device. The late client was never told the definitions, so
    // its list has to come from the local mirror.
    indigo_enumerate_properties(&late.client, nullptr);
    EXPECT_THAT(late.definedNames("Remote Fixture"),
                ElementsAre("CONNECTION", "VALUE", "NOTE", "LAMP", "BLOB_SIZE", "DATA"));
}

TEST_F(Remote, ATwentyMegabyteBlobCrossesByteForByte) {
    connect();
    // 20 << 20 is 20,971,520 bytes.
    constexpr std::size_t kSize = 20u << 20;
    const std::size_t mark = client.count();
    // The fixture answers a change of BLOB_SIZE.SIZE by publishing DATA with that many bytes.
    // Waiting for the OK state skips any busy update that comes before it.
    changeNumber(&client.client, "Remote Fixture", "BLOB_SIZE", "SIZE", kSize);
    const auto blob = client.waitFor(heard("update", "Remote Fixture", "DATA", INDIGO_OK_STATE), mark);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->blobFormat, ".bin");
    ASSERT_EQ(blob->blob.size(), kSize);
    // Seed 11 is the pattern the peer bus's fixture fills its BLOBs with, so every byte is
    // compared against what the other process produced.
    EXPECT_TRUE(blob->blob == pattern(kSize, 11)) << "the bytes differ";
}

// Frames of the other bus that this bus's server sends on to its own clients.
class RemoteFrames : public Remote {
protected:
    // connect() comes before the server starts, so the mirrored device already exists when the
    // server's clients ask for properties.
    void SetUp() override {
        Remote::SetUp();
        connect();
        server = std::make_unique<RunningServer>();
        zeta::indigo::wire::WireClient::releaseKeptCopies(); // earlier tests' copies
    }
    void TearDown() override {
        // The server stops before the remote entry is disconnected, so no server client is still
        // being sent frames of a device that is being deleted.
        server.reset();
        Remote::TearDown();
    }

    // Larger as text than the socket buffers between the server and a reader that waits; all
    // of a size, so that each goes into a buffer already there when one is free.
    static constexpr std::size_t kFrame = 6u << 20;
    std::unique_ptr<RunningServer> server;
};

// A client that reads no frame holds the frames it was sent, the bus's own buffers lent to it
// and never copied, while another reads every frame. Once it goes, so does the memory of those
// frames: the server keeps no more than it held before that client came.
TEST_F(RemoteFrames, FramesHeldForAClientThatReadNoneAreGivenBackOnceItHasGone) {
    using zeta::indigo::wire::mappedBytes;
    using zeta::indigo::wire::WireClient;
    // Both ask for frames, and a round trip tells that the server has heard it.
    const auto asksForFrames = [](RawPeer& peer) {
        // Sends getProperties, then BLOB mode Also for the device, then a getProperties for LAMP
        // alone. The server handles these in order, so once the LAMP definition comes back, the
        // enableBLOB request has been applied as well.
        peer.send("<getProperties version='1.7'/>\n<enableBLOB device='Remote Fixture'>Also</enableBLOB>\n"
                  "<getProperties version='1.7' device='Remote Fixture' name='LAMP'/>\n");
        return peer.waitFor(wireIs(MessageKind::Define, "Remote Fixture", "DATA")) &&
               peer.waitFor(wireIs(MessageKind::Define, "Remote Fixture", "LAMP"));
    };
    // The reader keeps none of the frames it reads: what the process holds is the server's.
    const int readerFd = test_support::connectSmallReader(server->port);
    // The RawPeer gets its own duplicate of the descriptor. Closing it therefore leaves readerFd
    // open for the exposure lambda, which reads the socket directly, and for the close at the end.
    RawPeer reader(RawPeer::Adopt{}, dup(readerFd));
    ASSERT_TRUE(asksForFrames(reader));
    // Starts one frame and reads the reader's socket until the closing tag of the BLOB message
    // passes by, throwing the bytes away. It returns false if nothing arrives within kWait or the
    // socket closes.
    const auto exposure = [&] {
        changeNumber(&client.client, "Remote Fixture", "BLOB_SIZE", "SIZE", kFrame);
        const std::string end = "</setBLOBVector>";
        std::string tail;
        char buffer[1 << 16];
        // Each loop reads one chunk of up to 64 KiB. A 6 MiB frame, larger still once encoded,
        // takes many chunks.
        while (tail.find(end) == std::string::npos) {
            pollfd wait{readerFd, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(kWait.count())) != 1) return false;
            const ssize_t n = recv(readerFd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            // Keeps the last 16 characters, the length of "</setBLOBVector>", ahead of the new
            // chunk. A tag split as "</setBLOB" at the end of one recv and "Vector>" at the start
            // of the next is then still found.
            tail = tail.substr(tail.size() - std::min(tail.size(), end.size())) +
                   std::string(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    // Two frames are sent before the baseline is taken, so the buffers the server keeps for its
    // latest frame are already part of before.
    ASSERT_TRUE(exposure());
    ASSERT_TRUE(exposure());
    // The baseline: what the server holds with one reader keeping up and no client stuck.
    const std::size_t before = mappedBytes();
    // The stuck client asks for frames and then never reads. Its small receive buffer leaves the
    // server holding whatever it cannot deliver.
    auto stuck = std::make_unique<RawPeer>(RawPeer::Adopt{}, test_support::connectSmallReader(server->port));
    ASSERT_TRUE(asksForFrames(*stuck));

    constexpr int kFrames = 3;
    // The active reader still gets each frame in full, even though the stuck client holds all
    // three.
    for (int k = 1; k <= kFrames; ++k)
        ASSERT_TRUE(exposure()) << "frame " << k;
    // Three 6 MiB frames are held for the stuck client, so the mapped total is at least 18 MiB.
    EXPECT_GE(mappedBytes(), kFrames * kFrame) << "the frames it holds, each in a buffer of its own";
    EXPECT_EQ(WireClient::copyBytesHeld(), 0u) << "lent, not copied";
    // Makes the stuck client go away, and the reset releases the RawPeer, so the server finds the
    // connection gone.
    stuck->vanish();
    stuck.reset();
    // Polled, because the server releases the frames on its own thread after it notices the client
    // has gone.
    EXPECT_TRUE(eventually([&] { return mappedBytes() <= before; }))
        << mappedBytes() << " bytes of frames, " << before << " before the client that read none";
    // One more frame after the client has left must not push the total above the baseline again.
    ASSERT_TRUE(exposure());
    EXPECT_LE(mappedBytes(), before);
    close(readerFd);
}

// HTTP readers of three frames, each frame asked for while the readers of the one before wait
// with their answers begun: the server holds all three. Once the last reader of each has read
// it whole and gone, the server holds no more than before them, the latest frame among it.
TEST_F(RemoteFrames, FramesHttpReadersHeldAreGivenBackOnceTheLastOfThemHasGone) {
    using zeta::indigo::wire::mappedBytes;
    using zeta::indigo::wire::WireClient;
    RawPeer byUrl(server->port);
    // Protocol version 2.0 with BLOB mode URL makes the DATA updates carry a link instead of the
    // bytes. The LAMP request serves as the round trip, as in the test above.
    byUrl.send("<getProperties version='2.0'/>\n<enableBLOB device='Remote Fixture'>URL</enableBLOB>\n"
               "<getProperties version='2.0' device='Remote Fixture' name='LAMP'/>\n");
    ASSERT_TRUE(byUrl.waitFor(wireIs(MessageKind::Define, "Remote Fixture", "LAMP")));
    const auto exposure = [&] {
        changeNumber(&client.client, "Remote Fixture", "BLOB_SIZE", "SIZE", kFrame);
        const auto link = byUrl.waitFor(wireIs(MessageKind::Set, "Remote Fixture", "DATA"));
        const std::string url = link ? link->items.at(0).url : std::string();
        // Keeps the link from "/blob/" onward, which is the request target for a GET to the same
        // server port.
        return url.empty() ? url : url.substr(url.find("/blob/"));
    };
    std::string path = exposure();
    ASSERT_FALSE(path.empty());
    // The baseline is taken after the first frame, with no HTTP reader yet.
    const std::size_t before = mappedBytes();

    std::vector<std::unique_ptr<RawPeer>> readers;
    for (int frame = 0; frame < 3; ++frame) {
        // Frames 1 and 2 are requested only after both readers of the frame before have begun
        // receiving their answers, so all three frames are held at once.
        if (frame > 0) path = exposure();
        ASSERT_FALSE(path.empty()) << "frame " << frame;
        for (int i = 0; i < 2; ++i) {
            readers.push_back(
                std::make_unique<RawPeer>(RawPeer::Adopt{}, test_support::connectSmallReader(server->port)));
            readers.back()->rawOnly();
            // A bare HTTP/1.1 request line with no headers. The answer is read raw, not parsed as
            // protocol messages.
            readers.back()->send("GET " + path + " HTTP/1.1\r\n\r\n");
            // Drains 10 ms at a time until any byte has arrived. That shows the server has begun
            // answering from the frame it holds, and the small reader then stalls it part way.
            ASSERT_TRUE(eventually([&] {
                readers.back()->drain(std::chrono::milliseconds(10));
                return !readers.back()->bytes().empty();
            })) << "its answer has begun";
        }
    }
    // Six readers hold three distinct frames, so at least 3 × 6 MiB is mapped.
    EXPECT_GE(mappedBytes(), 3 * kFrame) << "the frames they hold";
    for (const auto& reader : readers) {
        ASSERT_TRUE(reader->waitForClose());
        const std::string& answer = reader->bytes();
        // The body starts four bytes after the first blank line. If the header's "\r\n\r\n" begins
        // at index 57, the body starts at 61, and everything after that must be exactly kFrame
        // bytes.
        EXPECT_EQ(answer.size() - (answer.find("\r\n\r\n") + 4), kFrame);
    }
    // Destroying the readers closes their sockets. The server can then let go of each frame once
    // the last of its readers is gone.
    readers.clear();
    EXPECT_TRUE(eventually([&] { return mappedBytes() <= before; }))
        << mappedBytes() << " bytes of frames, " << before << " before the readers";
    // Every frame was sent from the buffers the bus already had, never from a copy made for a
    // reader.
    EXPECT_EQ(WireClient::copyBytesHeld(), 0u) << "lent, not copied";
}

TEST_F(Remote, DisconnectingDeletesTheMirroredDevicesAndIsSafeOnAnEntryAlreadyDown) {
    connect();
    // The expectation on the next line is checked as soon as this returns, so the mirrored
    // properties must be deleted synchronously, not later on the entry's thread.
    EXPECT_EQ(indigo_disconnect_server(entry), INDIGO_OK);
    EXPECT_THAT(client.definedNames("Remote Fixture"), IsEmpty())
        << "every mirrored property deleted before it returns";
    EXPECT_FALSE(entry->thread_started);
    // Disconnecting a second time, and disconnecting nullptr, both fail without touching any slot.
    EXPECT_EQ(indigo_disconnect_server(entry), INDIGO_FAILED);
    EXPECT_EQ(indigo_disconnect_server(nullptr), INDIGO_FAILED);
    // Cleared so that TearDown does not disconnect a third time.
    entry = nullptr;
    EXPECT_FALSE(anyServerInUse());
}

TEST_F(Remote, APeerThatVanishesTakesItsDevicesWithItAndTheEntryWaitsToBeDisconnected) {
    connect();
    // SIGKILL gives the peer no chance to close properly. The mirror learns of it only from the
    // socket ending.
    peer.process().signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return client.definedNames("Remote Fixture").empty(); }));
    // The slot stays in use after the peer is lost and is given back only by the disconnect below.
    EXPECT_TRUE(entry->thread_started);
    EXPECT_EQ(indigo_disconnect_server(entry), INDIGO_OK);
    entry = nullptr;
}

TEST(RemoteConnect, AConnectionToTheProcesssOwnServerIsRefusedRatherThanMirroredWithoutEnd) {
    indigo_log_message_handler = captureLog;
    RunningServer server;
    FixtureDevice device("Wire Fixture");
    ASSERT_EQ(indigo_attach_device(&device.device), INDIGO_OK);
    RecordingClient client{"local"};
    ASSERT_EQ(indigo_attach_client(&client.client), INDIGO_OK);
    indigo_server_entry* entry = nullptr;
    // The connect itself succeeds. The refusal happens afterward on the entry's own thread, which
    // is why the log lines are polled for.
    ASSERT_EQ(indigo_connect_server("myself", "127.0.0.1", server.port, &entry), INDIGO_OK);
    EXPECT_TRUE(eventually([] { return logged("connected to its own server"); }));
    EXPECT_TRUE(eventually([] { return logged("server myself: connection closed"); }));
    // No event at all reached the local client, because the connection was closed before anything
    // was defined.
    EXPECT_EQ(client.count(), 0u) << "nothing was mirrored";
    EXPECT_EQ(indigo_disconnect_server(entry), INDIGO_OK);
    indigo_log_message_handler = nullptr;
}

TEST(RemoteConnect, AFailedConnectLeavesNoEntry) {
    indigo_log_message_handler = captureLog;
    indigo_server_entry* entry = nullptr;
    // freePort gives a port nobody listens on, so the connect is refused and entry stays nullptr.
    EXPECT_EQ(indigo_connect_server(nullptr, "127.0.0.1", freePort(), &entry), INDIGO_FAILED);
    EXPECT_EQ(entry, nullptr);
    EXPECT_TRUE(logged("cannot connect to 127.0.0.1:"));
    // An empty host and port 0 are both rejected. After all three failures no slot is left marked
    // in use.
    EXPECT_EQ(indigo_connect_server(nullptr, "", 7624, &entry), INDIGO_FAILED);
    EXPECT_EQ(indigo_connect_server(nullptr, "127.0.0.1", 0, &entry), INDIGO_FAILED);
    EXPECT_FALSE(anyServerInUse());
    indigo_log_message_handler = nullptr;
}

// A peer of the test's own on a socket: it says what a test scripts, and shows what it gets.
class ScriptedPeer : public testing::Test {
protected:
    // Attached once: a test may set up again for a fresh connection.
    ScriptedPeer() { EXPECT_EQ(indigo_attach_client(&client.client), INDIGO_OK); }
    // Listens on an ephemeral loopback port with a backlog of one. The bus's connection waits in
    // that backlog until the accept below takes it.
    void SetUp() override {
        indigo_log_message_handler = captureLog;
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is 0 here, so the kernel chooses the port, and getsockname reads it back.
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener_, 1), 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        // Without a name, the entry is named "host:port", as the check on the next line expects.
        ASSERT_EQ(indigo_connect_server(nullptr, "127.0.0.1", ntohs(address.sin_port), &entry), INDIGO_OK);
        EXPECT_STREQ(entry->name, ("127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str());
        // The bus has already connected by the time indigo_connect_server returns OK, so this
        // accept takes the queued connection.
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        remote = std::make_unique<RawPeer>(RawPeer::Adopt{}, fd);
        // The first thing the bus says is getProperties. Version 1.7 is expected: the message on
        // the check below gives the reason.
        const auto hello = remote->waitFor([](const WireMessage& m) { return m.kind == MessageKind::GetProperties; });
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->version, "1.7") << "a higher version stops the INDI drivers behind a server";
    }
    void TearDown() override {
        if (entry != nullptr) indigo_disconnect_server(entry);
        close(listener_);
        indigo_log_message_handler = nullptr;
    }

    // What the CCD simulator sends, shortened, in the driver's and the server's styles.
    void defineCamera() {
        // The mix is deliberate: double- and single-quoted attributes, an XML declaration in the
        // middle of the stream, values wrapped in newlines and indentation, and vectors written on
        // one line. CCD_FRAME comes last, so once it is defined, everything before it has been
        // processed.
        remote->send(
            "<defSwitchVector device=\"CCD Simulator\" name=\"CONNECTION\" label=\"Connection\" group=\"Main Control\" "
            "state=\"Idle\" perm=\"rw\" rule=\"OneOfMany\" timeout=\"60\">\n    <defSwitch name=\"CONNECT\" "
            "label=\"Connect\">\n"
            "Off\n    </defSwitch>\n    <defSwitch name=\"DISCONNECT\" label=\"Disconnect\">\nOn\n    </defSwitch>\n"
            "</defSwitchVector>\n"
            "<?xml version='1.0'?>\n<defNumberVector\n  device='CCD Simulator'\n  name='CCD_EXPOSURE'\n  "
            "label='Expose'\n"
            "  group='Main Control'\n  state='Idle'\n  perm='rw'\n  timeout='60'\n>\n  <defNumber\n    "
            "name='CCD_EXPOSURE_VALUE'\n"
            "    label='Duration (s)'\n    format='%5.2f'\n    min='0.01'\n    max='3600'\n    step='1'>\n      1\n  "
            "</defNumber>\n"
            "</defNumberVector>\n"
            "<defBLOBVector device=\"CCD Simulator\" name=\"CCD1\" label=\"Image Data\" group=\"Image Info\" "
            "state=\"Idle\" "
            "perm=\"ro\" timeout=\"60\">\n    <defBLOB name=\"CCD1\" label=\"Image\"/>\n</defBLOBVector>\n"
            "<defSwitchVector device=\"CCD Simulator\" name=\"CCD_COOLER\" state=\"Idle\" perm=\"wo\" "
            "rule=\"OneOfMany\">"
            "<defSwitch name=\"COOLER_ON\">Off</defSwitch><defSwitch "
            "name=\"COOLER_OFF\">On</defSwitch></defSwitchVector>\n"
            "<defNumberVector device=\"CCD Simulator\" name=\"CCD_FRAME\" state=\"Idle\" perm=\"rw\">"
            "<defNumber name=\"X\" min=\"0\" max=\"0\" step=\"0\">0</defNumber></defNumberVector>\n");
        ASSERT_TRUE(client.waitFor(heard("define", "CCD Simulator", "CCD_FRAME")));
    }

    RecordingClient client{"local"};
    std::unique_ptr<RawPeer> remote;
    indigo_server_entry* entry = nullptr;

private:
    int listener_ = -1;
};

TEST_F(ScriptedPeer, IndiNamesArriveAsTheBusNamesAndRequestsGoBackInIndiNames) {
    defineCamera();
    // The INDI item names CONNECT and DISCONNECT arrive under the bus names CONNECTED and
    // DISCONNECTED. CCD_EXPOSURE_VALUE becomes EXPOSURE, and the BLOB property CCD1 becomes
    // CCD_IMAGE with its item IMAGE.
    const auto connection = client.waitFor(heard("define", "CCD Simulator", "CONNECTION"));
    ASSERT_EQ(connection->items.size(), 2u);
    EXPECT_EQ(connection->items[0].name, "CONNECTED");
    EXPECT_EQ(connection->items[1].name, "DISCONNECTED");
    const auto exposure = client.waitFor(heard("define", "CCD Simulator", "CCD_EXPOSURE"));
    EXPECT_EQ(exposure->items.at(0).name, "EXPOSURE");
    // The value was sent as "1" wrapped in whitespace and newlines, and it still reads as the
    // number 1.
    EXPECT_EQ(exposure->number("EXPOSURE"), 1);
    EXPECT_EQ(client.waitFor(heard("define", "CCD Simulator", "CCD_IMAGE"))->items.at(0).name, "IMAGE");
    EXPECT_EQ(client.waitFor(heard("define", "CCD Simulator", "CCD_COOLER"))->perm, INDIGO_WO_PERM);
    // The peer is asked for BLOBs in Also mode for its device without any client of this bus
    // having asked.
    EXPECT_TRUE(remote->waitFor([](const WireMessage& m) {
        return m.kind == MessageKind::EnableBlob && m.device == "CCD Simulator" && m.blobMode == "Also";
    })) << "the bus hands BLOBs out unless told otherwise, so the peer is asked for them";

    changeSwitch(&client.client, "CCD Simulator", "CONNECTION", "CONNECTED");
    // Only the switch that was turned on goes back to the peer, under its INDI name CONNECT.
    const auto connect = remote->waitFor(wireIs(MessageKind::New, "CCD Simulator", "CONNECTION"));
    ASSERT_TRUE(connect);
    ASSERT_EQ(connect->items.size(), 1u);
    EXPECT_EQ(connect->items[0].name, "CONNECT");
    EXPECT_TRUE(connect->items[0].on);
    changeNumber(&client.client, "CCD Simulator", "CCD_EXPOSURE", "EXPOSURE", 0.1);
    const auto expose = remote->waitFor(wireIs(MessageKind::New, "CCD Simulator", "CCD_EXPOSURE"));
    ASSERT_TRUE(expose);
    EXPECT_EQ(expose->items.at(0).name, "CCD_EXPOSURE_VALUE");
    EXPECT_EQ(expose->items.at(0).value, 0.1);

    // The answers, in INDI's names, reach the client in the bus's.
    std::string fits = "SIMPLE  =                    T";
    // A single 2880-byte FITS block: the header keyword, then spaces to pad it out.
    fits.resize(2880, ' ');
    std::string encoded;
    zeta::indigo::wire::appendBase64(encoded, fits.data(), fits.size());
    // Three messages in a row: the exposure turning busy, the image, then the exposure done. The
    // image must reach the client under CCD_IMAGE with its bytes decoded.
    remote->send(
        "<setNumberVector device=\"CCD Simulator\" name=\"CCD_EXPOSURE\" state=\"Busy\"><oneNumber "
        "name=\"CCD_EXPOSURE_VALUE\">0.1</oneNumber></setNumberVector>\n"
        "<setBLOBVector device=\"CCD Simulator\" name=\"CCD1\" state=\"Ok\"><oneBLOB name=\"CCD1\" size=\"2880\" "
        "format=\".fits\" len=\"2880\">\n" +
        encoded +
        "\n    </oneBLOB></setBLOBVector>\n"
        "<setNumberVector device=\"CCD Simulator\" name=\"CCD_EXPOSURE\" state=\"Ok\"><oneNumber "
        "name=\"CCD_EXPOSURE_VALUE\">0</oneNumber></setNumberVector>\n");
    const auto image = client.waitFor(heard("update", "CCD Simulator", "CCD_IMAGE", INDIGO_OK_STATE));
    ASSERT_TRUE(image);
    EXPECT_EQ(std::string(image->blob.begin(), image->blob.end()), fits);
    EXPECT_EQ(image->blobFormat, ".fits");
    EXPECT_TRUE(client.waitFor(heard("update", "CCD Simulator", "CCD_EXPOSURE", INDIGO_OK_STATE)));
}

TEST_F(ScriptedPeer, PeerQuirksAreSurvived) {
    defineCamera();
    // Each part of this stream tests one quirk, as its comment says. They are all sent in one
    // write, so the bus has to parse and handle them in order.
    remote->send(
        // a definition sent again, same items, new values
        "<defNumberVector device=\"CCD Simulator\" name=\"CCD_FRAME\" state=\"Ok\" perm=\"rw\">"
        "<defNumber name=\"X\" min=\"0\" max=\"0\" step=\"0\">5</defNumber></defNumberVector>\n"
        // a range that arrives through a set, with a message
        "<setNumberVector device=\"CCD Simulator\" name=\"CCD_FRAME\" state=\"Idle\" message=\"frame set\">"
        "<oneNumber name=\"X\" min=\"0\" max=\"1279\" step=\"1\">0</oneNumber></setNumberVector>\n"
        // a set for a property that was never defined, and one of the wrong type
        "<setNumberVector device=\"CCD Simulator\" name=\"FILTER_SLOT\" state=\"Ok\"><oneNumber "
        "name=\"FILTER_SLOT_VALUE\">"
        "2</oneNumber></setNumberVector>\n"
        "<setTextVector device=\"CCD Simulator\" name=\"CCD_FRAME\" state=\"Ok\"><oneText "
        "name=\"X\">no</oneText></setTextVector>\n"
        // a change another client sent, relayed by the server: not ours to act on
        "<newNumberVector device=\"CCD Simulator\" name=\"CCD_EXPOSURE\"><oneNumber "
        "name=\"CCD_EXPOSURE_VALUE\">9</oneNumber>"
        "</newNumberVector>\n"
        // log lines, of a known device and of another
        "<message device=\"CCD Simulator\" message=\"[ERROR] Got no stars\"/>\n<message device=\"Elsewhere\" "
        "message=\"hi\"/>\n"
        // a definition with other items replaces the old one
        "<defSwitchVector device=\"CCD Simulator\" name=\"CCD_COOLER\" state=\"Ok\" perm=\"rw\" rule=\"AtMostOne\">"
        "<defSwitch name=\"COOLER_ON\">On</defSwitch></defSwitchVector>\n"
        "<delProperty device=\"CCD Simulator\" name=\"CCD1\"/>\n");
    // The delProperty is the last message sent, so once its delete is heard, every message before
    // it has been handled.
    ASSERT_TRUE(client.waitFor(heard("delete", "CCD Simulator", "CCD_IMAGE")));

    std::vector<std::string> frameEvents;
    for (const BusEvent& h : client.events()) {
        // On the bus the item X is named LEFT, so its value is read under that name.
        if (h.name == "CCD_FRAME") frameEvents.push_back(h.kind + " " + h.value("LEFT"));
    }
    // The resent definition is delivered as a second define with the value 5. The set that only
    // widens the range gives one update, with the value 0. The text set of the same name adds
    // nothing.
    EXPECT_THAT(frameEvents, ElementsAre("define 0", "define 5", "update 0"));
    const auto ranged = client.waitFor(heard("update", "CCD Simulator", "CCD_FRAME"));
    EXPECT_EQ(ranged->message, "frame set");
    // Nothing for FILTER_SLOT, or the bus name WHEEL_SLOT, ever reaches the client, and
    // CCD_EXPOSURE is only ever defined. A new sent by another client through the server must not
    // be applied here.
    for (const BusEvent& h : client.events()) {
        EXPECT_NE(h.name, "FILTER_SLOT") << "a set for an undefined property passed";
        EXPECT_NE(h.name, "WHEEL_SLOT") << "a set for an undefined property passed";
        if (h.name == "CCD_EXPOSURE") {
            EXPECT_EQ(h.kind, "define") << "a relayed new changed something";
        }
    }
    const auto stars =
        client.waitFor([](const BusEvent& h) { return h.kind == "message" && h.device == "CCD Simulator"; });
    ASSERT_TRUE(stars);
    EXPECT_EQ(stars->message, "[ERROR] Got no stars");
    EXPECT_TRUE(client.waitFor([](const BusEvent& h) { return h.kind == "message" && h.device == "Elsewhere"; }));
    std::vector<std::string> coolerEvents;
    for (const BusEvent& h : client.events()) {
        if (h.name == "CCD_COOLER") coolerEvents.push_back(h.kind + " " + std::to_string(h.items.size()));
    }
    // A definition with different items is delivered as a delete of the old two-item property,
    // then a define of the one-item one.
    EXPECT_THAT(coolerEvents, ElementsAre("define 2", "delete 2", "define 1"));
    // CCD_IMAGE has gone through the delProperty of CCD1, and the other four remain in their
    // original order.
    EXPECT_THAT(client.definedNames("CCD Simulator"),
                ElementsAre("CONNECTION", "CCD_EXPOSURE", "CCD_FRAME", "CCD_COOLER"));

    // The whole device withdrawn by the peer leaves it and the entry stays up.
    remote->send("<delProperty device=\"CCD Simulator\"/>\n");
    EXPECT_TRUE(eventually([&] { return client.definedNames("CCD Simulator").empty(); }));
    EXPECT_TRUE(entry->thread_started);
}

TEST_F(ScriptedPeer, ABadPeerIsDroppedWithALogLineItsDevicesDeletedAndNothingHalfWritten) {
    // what names the case in the trace, bytes is what the peer sends, thenClose says whether the
    // peer hangs up straight after, and reason is the text the log must contain.
    struct Case {
        const char* what;
        std::string bytes;
        bool thenClose;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"malformed XML", "<setNumberVector device=\"CCD Simulator\" name=\"CCD_FRAME\"><oneNumber name=\"X\">1</one>",
         false, "malformed XML"},
        {"a BLOB shorter than it says",
         "<setBLOBVector device=\"CCD Simulator\" name=\"CCD1\" state=\"Ok\"><oneBLOB name=\"CCD1\" size=\"2880\" "
         "format=\".fits\" len=\"2880\">QUJD</oneBLOB></setBLOBVector>",
         false, "where its size says 2880"},
        {"a peer that stops in the middle of a BLOB",
         "<setBLOBVector device=\"CCD Simulator\" name=\"CCD1\" state=\"Ok\"><oneBLOB name=\"CCD1\" size=\"2880\" "
         "format=\".fits\" len=\"2880\">QUJDQUJDQUJD",
         true, "middle of a message"},
    };
    // The first case uses the connection from the fixture's SetUp. Each case resets remote at the
    // end, so a later case sees it null and builds a fresh connection.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (remote == nullptr) {
            // A fresh connection for each case after the first.
            TearDown();
            SetUp();
        }
        defineCamera();
        remote->send(c.bytes);
        // Closing the socket part way through a BLOB tests how an unfinished message is handled,
        // as distinct from a malformed one.
        if (c.thenClose) remote.reset();
        EXPECT_TRUE(eventually([&] { return client.definedNames("CCD Simulator").empty(); })) << "devices left behind";
        EXPECT_TRUE(eventually([&] { return logged(c.reason); })) << "no log line";
        // Not even a part of a broken message may reach clients as an update, since defineCamera
        // only defines.
        for (const BusEvent& h : client.events())
            EXPECT_FALSE(h.kind == "update") << "an update came of the broken message: " << h.name;
        // After dropping the peer, the entry keeps its slot until it is disconnected, just as
        // after a lost connection.
        EXPECT_TRUE(entry->thread_started) << "the entry waits for its disconnect";
        EXPECT_EQ(indigo_disconnect_server(entry), INDIGO_OK);
        entry = nullptr;
        remote.reset();
    }
}

// A server that goes away: the entry connects again on the bus timers, which a test moves by
// hand, to a port the test listens on, stops listening on, and listens on again.
class Reconnect : public testing::Test {
protected:
    // Listening comes first, so the connect finds the port open, and accept() then takes the
    // connection.
    void SetUp() override {
        indigo_log_message_handler = captureLog;
        ASSERT_EQ(indigo_attach_client(&client.client), INDIGO_OK);
        listen();
        ASSERT_EQ(indigo_connect_server(nullptr, "127.0.0.1", port_, &entry), INDIGO_OK);
        accept();
    }
    void TearDown() override {
        if (entry != nullptr) indigo_disconnect_server(entry);
        if (listener_ >= 0) close(listener_);
        indigo_log_message_handler = nullptr;
    }

    // port_ is 0 on the first call, so the kernel picks a port. Later calls bind the same port
    // again, and SO_REUSEADDR lets that bind succeed right after the old listener was closed.
    void listen() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener_, 4), 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // With nothing listening, each attempt the entry makes is refused, which is the reason the
    // reconnect test expects.
    void stopListening() {
        close(listener_);
        listener_ = -1;
    }
    // True when the entry has connected (or is connecting) and waits to be accepted.
    bool knocking(int timeoutMs = 0) const {
        pollfd wait{listener_, POLLIN, 0};
        return poll(&wait, 1, timeoutMs) == 1;
    }
    void accept() {
        // Waits at most kWait for the entry to connect, then adopts the socket and requires
        // getProperties as its first message.
        ASSERT_TRUE(knocking(static_cast<int>(std::chrono::milliseconds(kWait).count())));
        remote = std::make_unique<RawPeer>(RawPeer::Adopt{}, accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(remote->waitFor([](const WireMessage& m) { return m.kind == MessageKind::GetProperties; }));
    }
    // Defines one device from the peer's side and waits until the local client has it, so the
    // connection counts as answered.
    void answer() {
        remote->send("<defNumberVector device=\"Far Focuser\" name=\"FAR_VALUE\" state=\"Idle\" perm=\"rw\">"
                     "<defNumber name=\"X\" min=\"0\" max=\"100\" step=\"1\">5</defNumber></defNumberVector>\n");
        ASSERT_TRUE(eventually([&] { return !client.definedNames("Far Focuser").empty(); }));
    }
    // optional::value throws if the entry is unknown. Tests that expect an entry to be gone call
    // remoteServerStatus directly.
    zeta::indigo::RemoteStatus status() const { return zeta::indigo::remoteServerStatus(entry).value(); }
    // Waits until the entry is lost again with this pause before its next attempt.
    bool lostFor(std::chrono::seconds pause) const {
        return eventually([&] {
            const auto now = status();
            return now.state == zeta::indigo::RemoteState::Lost && now.retryIn == pause;
        });
    }

    // The bus timers run on this clock, so the reconnect pauses pass only when a test advances it.
    zeta::indigo::ManualTimerClock clock;
    RecordingClient client{"local"};
    std::unique_ptr<RawPeer> remote;
    indigo_server_entry* entry = nullptr;
    int listener_ = -1;
    int port_ = 0;
};

TEST_F(Reconnect, ALostServerIsTriedAfterAPauseThatGrowsToAMinuteAndItsDevicesComeBackAsAtFirst) {
    using zeta::indigo::RemoteState;
    answer();
    EXPECT_EQ(status().state, RemoteState::Connected);

    // Closing the peer's socket loses the connection. The first pause before trying again is 2 s.
    remote.reset();
    ASSERT_TRUE(lostFor(2s));
    EXPECT_TRUE(client.definedNames("Far Focuser").empty()) << "the devices went with the connection";
    EXPECT_EQ(status().reason, "the server closed the connection");
    EXPECT_TRUE(entry->thread_started);

    // Down for a while: each refused attempt doubles the pause, up to a minute.
    stopListening();
    // Traced for {8s, 16s}: advancing 7 s leaves 1 s to go with no attempt yet. One more second
    // triggers the attempt, it is refused, and the next pause is 16 s. After 32 s the next pause
    // is capped at 60 s, and it stays 60 s.
    for (const auto& [waited, next] : {std::pair{2s, 4s}, {4s, 8s}, {8s, 16s}, {16s, 32s}, {32s, 60s}, {60s, 60s}}) {
        clock.advance(waited - 1s);
        EXPECT_TRUE(lostFor(1s)) << "tried before its time";
        clock.advance(1s);
        ASSERT_TRUE(lostFor(next)) << "after " << waited.count() << " s";
        EXPECT_EQ(status().reason, "Connection refused");
    }

    // Back on the same port: the next attempt connects and the devices are defined again.
    listen();
    // The pause before this attempt is 60 s, so advancing exactly that long starts the attempt
    // that reaches the new listener.
    clock.advance(60s);
    accept();
    EXPECT_NE(status().state, RemoteState::Lost);
    const std::size_t mark = client.count();
    answer();
    EXPECT_TRUE(client.waitFor(heard("define", "Far Focuser", "FAR_VALUE"), mark));
    EXPECT_EQ(status().state, RemoteState::Connected);
    // The log line names the entry by host and port, and says it is connected again, not newly
    // connected.
    EXPECT_TRUE(logged("server 127.0.0.1:" + std::to_string(port_) + ": connected again"));

    // A connection that was answered starts the pauses afresh.
    remote.reset();
    EXPECT_TRUE(lostFor(2s));
}

TEST_F(Reconnect, AServerCutOffForGarbageWaitsUntilAskedAndAskingTriesALostOneAtOnce) {
    using zeta::indigo::RemoteState;
    answer();
    // A closing tag that does not match makes the XML malformed. The bus cuts the server off, and
    // its devices are deleted.
    remote->send("<setNumberVector device=\"Far Focuser\"><oneNumber name=\"X\">1</one>");
    ASSERT_TRUE(eventually([&] { return status().state == RemoteState::CutOff; }));
    EXPECT_THAT(status().reason, HasSubstr("malformed XML"));
    EXPECT_TRUE(client.definedNames("Far Focuser").empty());
    // Ten minutes on the timers without an attempt: a server that was cut off waits for an
    // explicit retry.
    clock.advance(10min);
    // Polls the listener for 200 ms of real time. A connection arriving would show the entry tried
    // on its own.
    EXPECT_FALSE(knocking(200)) << "a server cut off is not tried on a timer";

    // Asking for a retry connects a server that was cut off.
    EXPECT_TRUE(zeta::indigo::retryRemoteServer(entry));
    accept();
    answer();
    EXPECT_EQ(status().state, RemoteState::Connected);

    // Lost, and asked again before its pause is out: tried at once.
    remote.reset();
    ASSERT_TRUE(lostFor(2s));
    // The entry is lost with 2 s to go, and the clock is not advanced. The retry connects at once,
    // without waiting out the pause.
    EXPECT_TRUE(zeta::indigo::retryRemoteServer(entry));
    accept();
}

TEST_F(Reconnect, AServerThatAcceptsAndSaysNothingIsShownAsNotAnsweringUntilItDoes) {
    using zeta::indigo::RemoteState;
    // The connection was accepted but nothing has been defined yet, so the entry is still
    // connecting.
    EXPECT_EQ(status().state, RemoteState::Connecting);
    // Once kAnswerWait passes with no message from the peer, the status changes to NotAnswering,
    // and the first definition turns it into Connected.
    clock.advance(zeta::indigo::kAnswerWait);
    EXPECT_EQ(status().state, RemoteState::NotAnswering);
    answer();
    EXPECT_EQ(status().state, RemoteState::Connected);
}

TEST_F(Reconnect, DisconnectingALostServerEndsItsAttemptsAndLeavesNoEntry) {
    answer();
    remote.reset();
    ASSERT_TRUE(lostFor(2s));
    // Disconnecting while lost removes the entry's status and stops any attempt still scheduled.
    // Retrying the same pointer afterwards returns false.
    EXPECT_EQ(indigo_disconnect_server(entry), INDIGO_OK);
    EXPECT_FALSE(zeta::indigo::remoteServerStatus(entry).has_value());
    EXPECT_FALSE(zeta::indigo::retryRemoteServer(entry));
    entry = nullptr;
    // This is longer than the 2 s pause, so an attempt still scheduled would come within the 200
    // ms knocking wait.
    clock.advance(10s);
    EXPECT_FALSE(knocking(200)) << "tried after it was disconnected";
    EXPECT_FALSE(anyServerInUse());
}

// Driver scripts: /bin/sh programs that speak a little of the protocol.
class ScriptDriver : public testing::Test {
protected:
    void SetUp() override {
        indigo_log_message_handler = captureLog;
        ASSERT_EQ(indigo_attach_client(&client.client), INDIGO_OK);
    }
    void TearDown() override {
        if (entry != nullptr) indigo_kill_subprocess(entry);
        indigo_log_message_handler = nullptr;
    }
    // Writes a shebang line for the interpreter followed by the body, then makes the file
    // executable. The temporary ofstream is closed at the end of its statement, so the file is
    // complete before chmod runs.
    std::string script(const std::string& name, const std::string& body, const char* interpreter = "/bin/sh") {
        const std::string path = dir.path() / name;
        std::ofstream(path) << "#!" << interpreter << "\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    // kill with signal 0 only checks that the pid exists, and a zombie still exists. So false
    // means the process has both ended and been reaped.
    static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

    TempDir dir;
    RecordingClient client{"local"};
    indigo_subprocess_entry* entry = nullptr;
};

// The shell ignores SIGTERM and sleeps forever after answering. The kill must still return with
// the process gone.
TEST_F(ScriptDriver, ADriversDevicesComeAndGoAndTheProcessIsReapedEvenWhenItWillNotLeave) {
    // It answers getProperties, then ignores its stdin and SIGTERM.
    const std::string path =
        script("stubborn", "trap '' TERM\nread line\n"
                           "printf '<?xml version=\"1.0\"?>\\n<defTextVector device=\"Script\" name=\"T\" "
                           "state=\"Ok\" perm=\"ro\"><defText name=\"A\">hi</defText></defTextVector>\\n'\n"
                           "while :; do sleep 1; done\n");
    // The driver reads one line, the bus's getProperties, before it defines anything. A bus that
    // did not send one would wait forever for T.
    ASSERT_EQ(indigo_start_subprocess(path.c_str(), &entry), INDIGO_OK);
    EXPECT_TRUE(entry->thread_started);
    EXPECT_STREQ(entry->executable, path.c_str());
    const pid_t pid = entry->pid;
    const auto defined = client.waitFor(heard("define", "Script", "T"));
    ASSERT_TRUE(defined);
    EXPECT_EQ(defined->value("A"), "hi");

    EXPECT_EQ(indigo_kill_subprocess(entry), INDIGO_OK);
    EXPECT_FALSE(alive(pid)) << "gone, and reaped: no zombie answers";
    EXPECT_THAT(client.definedNames("Script"), IsEmpty());
    // Killing the same entry twice fails, because its slot has already been given back.
    EXPECT_EQ(indigo_kill_subprocess(entry), INDIGO_FAILED);
    entry = nullptr;
}

// A driver that defines its device and exits at once: one that crashes at every start.
constexpr const char* kBriefDriver = "read line\nprintf '<defTextVector device=\"Brief\" name=\"T\" state=\"Ok\" "
                                     "perm=\"ro\"><defText name=\"A\">x</defText></defTextVector>\\n'\nexit 3\n";

TEST_F(ScriptDriver, ADriverThatEndsOnItsOwnIsStartedAgainABoundedNumberOfTimesWithinASpell) {
    using zeta::indigo::kDriverRestarts;
    using zeta::indigo::SubprocessState;
    zeta::indigo::ManualTimerClock clock;
    const std::string path = script("brief", kBriefDriver);
    // Dereferences the optional: the entry is known for as long as this test holds it.
    const auto status = [&] {
        return *zeta::indigo::subprocessStatus(entry);
    };
    // Counts the define events of Brief, one for each start, because each start defines T once.
    const auto defines = [&] {
        const auto events = client.events("Brief");
        return std::count_if(events.begin(), events.end(), [](const BusEvent& e) { return e.kind == "define"; });
    };
    struct Row {
        const char* what;
        std::chrono::steady_clock::duration apart; // from an end to the start after it
        bool givesUp;
    };
    // Ends within the spell are counted; each one a spell after the last stands alone.
    const Row rows[] = {
        {"ends a pause apart", zeta::indigo::kDriverRestartPause, true},
        {"ends a spell apart", zeta::indigo::kDriverRestartSpell, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        client.take();
        ASSERT_EQ(indigo_start_subprocess(path.c_str(), &entry), INDIGO_OK);
        pid_t pid = entry->pid;
        // One pass per restart. The driver has ended, its device is deleted and its process
        // reaped. The number of defines shows no new start has come before the clock is moved.
        // Moving it starts the driver again under a new pid.
        for (int restart = 1; restart <= kDriverRestarts; ++restart) {
            SCOPED_TRACE(restart);
            ASSERT_TRUE(eventually([&] { return status().state == SubprocessState::Restarting; }));
            EXPECT_TRUE(client.definedNames("Brief").empty()) << "its device went with it";
            EXPECT_FALSE(alive(pid)) << "reaped";
            EXPECT_EQ(status().ended, "exited with status 3");
            // For a pause apart, the count runs 1, 2, … in step with restart. For a spell apart it
            // is 1 every time.
            EXPECT_EQ(status().restarts, row.givesUp ? restart : 1);
            EXPECT_EQ(defines(), restart) << "not started before the pause is over";
            const std::size_t before = client.count();
            clock.advance(row.apart);
            EXPECT_TRUE(client.waitFor(heard("define", "Brief", "T"), before)) << "its device is back";
            ASSERT_TRUE(eventually([&] { return status().pid != pid; }));
            pid = status().pid;
        }
        // After the last restart the new process ends too. The pause row must then be Ended, and
        // the spell row is Restarting again.
        ASSERT_TRUE(eventually([&] { return status().state != SubprocessState::Running; }));
        if (row.givesUp) {
            EXPECT_EQ(status().state, SubprocessState::Ended);
            // The expected texts count one more end than restarts: the sixth end within 60 s is
            // the one that is not followed by a restart.
            EXPECT_EQ(status().why, "it ended 6 times within 60 s");
            EXPECT_TRUE(logged("indigo: driver " + path + " is started again (5 of at most 5 times within 60 s)"));
            EXPECT_TRUE(
                eventually([&] { return logged("indigo: driver " + path + " is not started again: it ended"); }));
            // Two whole spells pass and nothing starts again: pid stays that of the last process.
            clock.advance(zeta::indigo::kDriverRestartSpell * 2);
            EXPECT_EQ(status().state, SubprocessState::Ended) << "an ended driver stays ended";
            EXPECT_EQ(status().pid, pid);
        } else {
            EXPECT_EQ(status().state, SubprocessState::Restarting);
        }
        EXPECT_TRUE(client.definedNames("Brief").empty());
        EXPECT_EQ(indigo_kill_subprocess(entry), INDIGO_OK);
        entry = nullptr;
    }
}

TEST_F(ScriptDriver, ADriverKilledWhileItWaitsToStartAgainIsNotStarted) {
    zeta::indigo::ManualTimerClock clock;
    // kBriefDriver exits right after its first start, so the entry reaches Restarting without any
    // clock movement.
    ASSERT_EQ(indigo_start_subprocess(script("brief", kBriefDriver).c_str(), &entry), INDIGO_OK);
    ASSERT_TRUE(eventually(
        [&] { return zeta::indigo::subprocessStatus(entry)->state == zeta::indigo::SubprocessState::Restarting; }));
    EXPECT_TRUE(entry->thread_started) << "the entry stays in use until it is killed";
    const std::size_t before = client.count();
    // Killing during the pause gives back the slot and the status. Advancing four pauses then
    // brings no new start and no new event.
    EXPECT_EQ(indigo_kill_subprocess(entry), INDIGO_OK);
    EXPECT_FALSE(zeta::indigo::subprocessStatus(entry));
    entry = nullptr;
    clock.advance(zeta::indigo::kDriverRestartPause * 4);
    EXPECT_EQ(client.count(), before) << "no start after the kill";
    for (const indigo_subprocess_entry& e : indigo_available_subprocesses)
        EXPECT_FALSE(e.thread_started);
}

// The element of the first message that starts with head, as the raw bytes have it.
std::string element(const std::string& bytes, const std::string& head, const std::string& end) {
    const std::size_t from = bytes.find(head);
    if (from == std::string::npos) return {};
    const std::size_t to = bytes.find(end, from);
    return to == std::string::npos ? bytes.substr(from) : bytes.substr(from, to + end.size() - from);
}

TEST_F(ScriptDriver, ItsTimeoutsNumbersAndStderrLinesReachClientsAndTheLogAsItGaveThem) {
    RunningServer server;
    const std::string go = dir.path() / "go";
    const std::string child = dir.path() / "child";
    // It leaves a child behind that holds its stderr open: the entry's end must not wait for it.
    const std::string path =
        script("plain", "read line\necho 'gsc: not found' >&2\n"
                        "printf \"<defNumberVector device='Script' name='N' state='Idle' perm='rw' timeout='0'>"
                        "<defNumber name='V' format='%%.0f' min='0' max='1000000' step='1'>100000</defNumber>"
                        "</defNumberVector>\\n\"\n"
                        "while [ ! -e '" +
                            go +
                            "' ]; do sleep 0.02; done\n"
                            "printf \"<setNumberVector device='Script' name='N' state='Ok' timeout='7'>"
                            "<oneNumber name='V'>0.25</oneNumber></setNumberVector>\\n\"\n"
                            "sleep 600 &\necho $! > '" +
                            child + "'\ncat > /dev/null\n");
    ASSERT_EQ(indigo_start_subprocess(path.c_str(), &entry), INDIGO_OK);
    ASSERT_TRUE(client.waitFor(heard("define", "Script", "N")));
    // Lines the driver writes to stderr are logged with the prefix "driver <path>: ".
    EXPECT_TRUE(eventually([&] { return logged("driver " + path + ": gsc: not found"); }));

    RawPeer peer(server.port);
    peer.send("<getProperties version='1.7'/>\n");
    ASSERT_TRUE(peer.waitFor(wireIs(MessageKind::Define, "Script", "N")));
    // The server's own serialisation of the definition, with double quotes. The value must stay
    // 100000, not be rewritten in exponent form, and timeout 0 must survive.
    const std::string defined = element(peer.bytes(), "<defNumberVector device=\"Script\"", "</defNumberVector>");
    EXPECT_THAT(defined, HasSubstr(" timeout=\"0\""));
    EXPECT_THAT(defined, HasSubstr(">100000</defNumber>"));
    EXPECT_THAT(defined, HasSubstr(" max=\"1000000\""));

    // Releases the script's wait loop so that it sends its set.
    std::ofstream(go) << "go";
    ASSERT_TRUE(peer.waitFor(wireIs(MessageKind::Set, "Script", "N")));
    const std::string set = element(peer.bytes(), "<setNumberVector device=\"Script\"", "</setNumberVector>");
    EXPECT_THAT(set, HasSubstr(" timeout=\"7\""));
    EXPECT_THAT(set, HasSubstr(">0.25</oneNumber>"));
    // Waits until the script has written the background child's pid. Killing before that could
    // leave no pid to check.
    ASSERT_TRUE(eventually([&] { return std::atoi(readFile(child).c_str()) > 0; }));
    // Returns even though the child still holds the driver's stderr open.
    EXPECT_EQ(indigo_kill_subprocess(entry), INDIGO_OK);
    entry = nullptr;
    const pid_t left = std::atoi(readFile(child).c_str());
    // Is expected to be true: the child was started in the background precisely so that it would
    // outlive the driver. The test ends it below.
    EXPECT_TRUE(alive(left)) << "the child outlived the driver, as it was made to";
    ::kill(left, SIGTERM);
}

TEST_F(ScriptDriver, ADriverHearsOnlyWhatItWatches) {
    FixtureDevice device("Wire Fixture");
    ASSERT_EQ(indigo_attach_device(&device.device), INDIGO_OK);
    const std::string heardPath = dir.path() / "heard";
    // The watcher defines T, asks for Wire Fixture's VALUE alone, defines U, then copies
    // everything it receives on stdin into the heard file.
    const std::string path =
        script("watcher", "read line\n"
                          "printf '<defTextVector device=\"Watcher\" name=\"T\" state=\"Ok\" perm=\"ro\">"
                          "<defText name=\"A\">x</defText></defTextVector>\\n'\n"
                          "printf \"<getProperties version='1.7' device='Wire Fixture' name='VALUE'/>\\n\"\n"
                          "printf '<defTextVector device=\"Watcher\" name=\"U\" state=\"Ok\" perm=\"ro\">"
                          "<defText name=\"A\">y</defText></defTextVector>\\n'\n"
                          "cat > '" +
                              heardPath + "'\n");
    ASSERT_EQ(indigo_start_subprocess(path.c_str(), &entry), INDIGO_OK);
    // U comes after the request on the same reader thread: once it is heard, the fixture's
    // record has been copied for the driver, and the changes below do not race that copy.
    ASSERT_TRUE(client.waitFor(heard("define", "Watcher", "U")));
    // The definition of VALUE sent in answer to the watcher's own request.
    EXPECT_TRUE(eventually([&] { return readFile(heardPath).find("VALUE") != std::string::npos; }));
    // Only the change to VALUE should reach the driver. BLOB_SIZE, and DATA, which that change
    // makes the fixture publish, are not in what it asked for.
    changeNumber(&client.client, "Wire Fixture", "VALUE", "X", 8);
    changeNumber(&client.client, "Wire Fixture", "BLOB_SIZE", "SIZE", 10);
    changeSwitch(&client.client, "Watcher", "T", "A"); // wrong type: not forwarded
    EXPECT_TRUE(eventually([&] { return readFile(heardPath).find("setNumberVector") != std::string::npos; }));
    // Killing the driver ends the cat, so the file read next holds everything it was sent.
    EXPECT_EQ(indigo_kill_subprocess(entry), INDIGO_OK);
    entry = nullptr;
    const std::string text = readFile(heardPath);
    EXPECT_THAT(text, HasSubstr("<defNumberVector device=\"Wire Fixture\" name=\"VALUE\""));
    EXPECT_THAT(text, HasSubstr("<setNumberVector device=\"Wire Fixture\" name=\"VALUE\""));
    EXPECT_THAT(text, testing::Not(HasSubstr("BLOB_SIZE")));
    EXPECT_THAT(text, testing::Not(HasSubstr("DATA")));
    // Nothing of the watcher's own T and U is sent back to it.
    EXPECT_THAT(text, testing::Not(HasSubstr("Watcher"))) << "its own devices are not echoed back";
}

TEST_F(ScriptDriver, BlobsInSharedMemoryArriveWholeAndOneShorterThanItsLengthDropsTheDriver) {
    const std::string replies = dir.path() / "replies";
    // The Python driver treats its stdout as a socket, so that it can pass a memfd with
    // SCM_RIGHTS. The first memfd holds 10240 + 4096 = 14336 bytes while the message gives len
    // 10240. After that comes a ping, whose reply is saved, and then a memfd of only 10 bytes
    // under the same len of 10240.
    const std::string path = script(
        "shm",
        "import array, os, socket, sys\n"
        "out = socket.socket(fileno=1)\n"
        "def send(xml, fd=None):\n"
        "    extra = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array('i', [fd]))] if fd is not None else []\n"
        "    out.sendmsg([xml.encode()], extra)\n"
        "def memory(data):\n"
        "    fd = os.memfd_create('frame')\n"
        "    os.write(fd, data)\n"
        "    return fd\n"
        "sys.stdin.readline()\n"
        "send(\"<defBLOBVector device='Shm' name='CCD1' state='Idle' perm='ro'><defBLOB "
        "name='CCD1'/></defBLOBVector>\\n\")\n"
        "blob = \"<setBLOBVector device='Shm' name='CCD1' state='Ok'><oneBLOB name='CCD1' size='10240' "
        "format='.fits' len='10240' attached='true'></oneBLOB></setBLOBVector>\\n\"\n"
        "send(blob, memory(bytes(range(256)) * 40 + bytes(4096)))\n"
        "send(\"<pingRequest uid='SetBLOB/1' />\\n\")\n"
        "open('" +
            replies +
            "', 'w').write(sys.stdin.readline())\n"
            "send(blob, memory(bytes(10)))\n"
            "sys.stdin.read()\n",
        "/usr/bin/python3");
    ASSERT_EQ(indigo_start_subprocess(path.c_str(), &entry), INDIGO_OK);
    const auto frame = client.waitFor(heard("update", "Shm", "CCD_IMAGE", INDIGO_OK_STATE));
    ASSERT_TRUE(frame);
    // 40 rounds of 0 to 255 make 10240 bytes: exactly len. The 4096 zero bytes beyond it in the
    // memfd must be left out.
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 40; ++i)
        for (int b = 0; b < 256; ++b)
            expected.push_back(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(frame->blob == expected) << "the bytes are the length the message gives, from the shared memory";
    EXPECT_EQ(frame->blobFormat, ".fits");
    // The reply is written by the bus in this exact form, with double quotes and a newline.
    EXPECT_TRUE(eventually([&] { return readFile(replies) == "<pingReply uid=\"SetBLOB/1\"/>\n"; }))
        << readFile(replies);
    // The 10-byte memfd under a len of 10240 drops the driver and deletes its device.
    EXPECT_TRUE(eventually([&] { return logged("is larger than its shared memory"); }));
    EXPECT_TRUE(eventually([&] { return client.definedNames("Shm").empty(); }));
    // What it sends would be refused again: it is left ended, not started again.
    EXPECT_TRUE(eventually(
        [&] { return zeta::indigo::subprocessStatus(entry)->state == zeta::indigo::SubprocessState::Ended; }));
    // A driver dropped for what it sent is left ended instead of being restarted, unlike one that
    // exits.
    EXPECT_EQ(zeta::indigo::subprocessStatus(entry)->why, "it was dropped for what it sent");
    // Only the good frame was published. Any update made from the short one would carry a
    // different size.
    for (const BusEvent& h : client.events()) {
        if (h.kind == "update") {
            EXPECT_EQ(h.blob.size(), expected.size()) << "nothing of the short BLOB was published";
        }
    }
}

// The server's peers send a driver's frames from the bytes the bus holds rather than from a
// copy; a peer that reads slowly must still get every frame as it was, while later frames
// come in (the first, of many megabytes, is also read from the shared memory in parts).
TEST_F(ScriptDriver, FramesGoToAPeerThatReadsSlowlyIntactWhileLaterOnesComeIn) {
    RunningServer server;
    RawPeer peer(server.port);
    // A 64 KiB receive buffer makes the peer slow to drain, so later frames arrive while the first
    // is still being sent.
    const int small = 64 << 10;
    setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    peer.send("<enableBLOB device='Shm'>Also</enableBLOB>\n<getProperties version='1.7'/>\n");
    const std::string go = dir.path() / "go";
    // 8,601,600 bytes, then 1,000,192 twice. All are multiples of 256, so the repeated 256-byte
    // pattern fills them exactly.
    const std::size_t sizes[] = {33600 * 256, 3907 * 256, 3907 * 256};
    const std::string path = script(
        "frames",
        "import array, os, socket, sys, time\n"
        "out = socket.socket(fileno=1)\n"
        "def send(xml, fd=None):\n"
        "    extra = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array('i', [fd]))] if fd is not None else []\n"
        "    out.sendmsg([xml.encode()], extra)\n"
        "sys.stdin.readline()\n"
        "send(\"<defBLOBVector device='Shm' name='CCD1' state='Idle' perm='ro'><defBLOB "
        "name='CCD1'/></defBLOBVector>\\n\")\n"
        "while not os.path.exists('" +
            go +
            "'):\n"
            "    time.sleep(0.02)\n"
            "for k, size in enumerate([" +
            std::to_string(sizes[0]) + ", " + std::to_string(sizes[1]) + ", " + std::to_string(sizes[2]) +
            "]):\n"
            "    data = bytes((j + 85 * k) % 256 for j in range(256)) * (size // 256)\n"
            "    fd = os.memfd_create('frame')\n"
            "    os.write(fd, data)\n"
            "    send(\"<setBLOBVector device='Shm' name='CCD1' state='Ok'><oneBLOB name='CCD1' size='%d' "
            "format='.fits' len='%d' attached='true'></oneBLOB></setBLOBVector>\\n\" % (size, size), fd)\n"
            "    os.close(fd)\n"
            "sys.stdin.read()\n",
        "/usr/bin/python3");
    ASSERT_EQ(indigo_start_subprocess(path.c_str(), &entry), INDIGO_OK);
    ASSERT_TRUE(peer.waitFor(wireIs(MessageKind::Define, "Shm", "CCD1")));
    peer.keepBytes(false);
    // The driver starts sending only now, after the peer has seen CCD1 defined and has been set
    // up.
    std::ofstream(go) << "go";

    std::vector<std::vector<std::uint8_t>> expected;
    for (std::size_t k = 0; k < 3; ++k) {
        std::vector<std::uint8_t> frame(sizes[k]);
        for (std::size_t j = 0; j < frame.size(); ++j)
            frame[j] = static_cast<std::uint8_t>((j % 256 + 85 * k) % 256);
        expected.push_back(std::move(frame));
    }
    // Every frame has reached the bus before the peer reads on: the first is still being sent.
    const auto isFrame = heard("update", "Shm", "CCD_IMAGE", INDIGO_OK_STATE);
    std::vector<BusEvent> onBus;
    // All three frames must be on the bus, each exactly as sent, before the peer reads the first
    // in full.
    ASSERT_TRUE(eventually([&] {
        onBus.clear();
        for (const BusEvent& h : client.events()) {
            if (isFrame(h)) onBus.push_back(h);
        }
        return onBus.size() == 3;
    }));
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(onBus[k].blob == expected[k]) << "frame " << k << " on the bus";
    // Each set the peer receives must carry its frame whole and in order, even though later frames
    // replaced the property on the bus while the first was still being sent.
    for (std::size_t k = 0; k < 3; ++k) {
        const auto frame = peer.waitFor(wireIs(MessageKind::Set, "Shm", "CCD1"));
        ASSERT_TRUE(frame) << "frame " << k;
        ASSERT_EQ(frame->items.size(), 1u);
        EXPECT_TRUE(frame->items[0].bytes.size() == expected[k].size() &&
                    std::equal(expected[k].begin(), expected[k].end(), frame->items[0].bytes.begin()))
            << "frame " << k << " as the peer got it";
    }
}

TEST_F(ScriptDriver, ShuttingDownThroughTheTablesDisconnectsKillsAndStopsTheBus) {
    PeerBus peer;
    indigo_server_entry* server = nullptr;
    // One mirrored server and one driver are running together, so the shutdown loops below each
    // have something to end.
    ASSERT_EQ(indigo_connect_server(nullptr, "127.0.0.1", peer.port, &server), INDIGO_OK);
    const std::string path =
        script("idle", "read line\nprintf '<defTextVector device=\"Idle\" name=\"T\" state=\"Ok\" "
                       "perm=\"ro\"><defText name=\"A\">x</defText></defTextVector>\\n'\ncat > /dev/null\n");
    ASSERT_EQ(indigo_start_subprocess(path.c_str(), &entry), INDIGO_OK);
    const pid_t pid = entry->pid;
    ASSERT_TRUE(client.waitFor(heard("define", "Remote Fixture", "DATA")));
    ASSERT_TRUE(client.waitFor(heard("define", "Idle", "T")));

    // As the application ends: every connected server, every running driver, then the bus.
    for (indigo_server_entry& slot : indigo_available_servers) {
        if (slot.thread_started) {
            EXPECT_EQ(indigo_disconnect_server(&slot), INDIGO_OK);
        }
    }
    for (indigo_subprocess_entry& slot : indigo_available_subprocesses) {
        if (slot.thread_started) {
            EXPECT_EQ(indigo_kill_subprocess(&slot), INDIGO_OK);
        }
    }
    entry = nullptr;
    EXPECT_THAT(client.definedNames("Remote Fixture"), IsEmpty());
    EXPECT_THAT(client.definedNames("Idle"), IsEmpty());
    EXPECT_FALSE(alive(pid));
    // The bus is stopped and then started again, so tests that run later find it running.
    EXPECT_EQ(indigo_stop(), INDIGO_OK);
    EXPECT_EQ(indigo_start(), INDIGO_OK);
}

TEST_F(ScriptDriver, AnExecutableThatCannotRunLeavesNoEntry) {
    indigo_subprocess_entry* none = nullptr;
    // A path with no file behind it fails at start, is logged, and leaves the pointer null with no
    // slot in use.
    EXPECT_EQ(indigo_start_subprocess((dir.path() / "missing").c_str(), &none), INDIGO_FAILED);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(logged("cannot start driver"));
    for (const indigo_subprocess_entry& e : indigo_available_subprocesses)
        EXPECT_FALSE(e.thread_started);
}

} // namespace
