// What one client, or many, can make the server hold, each reached by real TCP clients on
// 127.0.0.1 (and 127.0.0.2, for another machine): the log lines its unusable messages give, a
// BLOB longer than it says, HTTP readers that stop, connections that say nothing or do not
// read, by the hundred, and whose place a newcomer takes. The times run on the bus timers,
// moved here by hand.

#include "indigo/bus/indigo_timer_internal.h"
#include "indigo/indigo_log.h"
#include "indigo/indigo_server.h"
#include "indigo/wire/indigo_connection_log.h"
#include "indigo/wire/indigo_server_internal.h"
#include "wire_fixtures.h"

#include <deque>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

using namespace wire_test;
using testing::HasSubstr;
using zeta::indigo::ManualTimerClock;
using zeta::indigo::wire::ConnectionLog;
using zeta::indigo::wire::MessageKind;
using zeta::indigo::wire::ServerLimits;
using zeta::indigo::wire::WireMessage;

namespace {

constexpr const char* kDevice = "Wire Fixture";

std::vector<std::string> loggedWith(const std::string& text) {
    std::lock_guard lock(test_support::logMutex);
    std::vector<std::string> lines;
    for (const std::string& line : test_support::logLines)
        if (line.find(text) != std::string::npos) lines.push_back(line);
    return lines;
}

// Connections whose end was said in lines with the text: a line written whole counts one, and
// a line of its kind counts the connections it sums up ("N more from ADDRESS in 5 s: ...").
std::size_t ends(const std::string& text) {
    std::size_t count = 0;
    for (const std::string& line : loggedWith(text)) {
        const auto more = line.find(" more from ");
        count += more == std::string::npos ? 1 : std::stoull(line.substr(line.rfind(' ', more - 1) + 1));
    }
    return count;
}

// Hundreds of sockets at once, each with the server's end of it.
void raiseFileLimit() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    setrlimit(RLIMIT_NOFILE, &files);
}

// A client socket connected to 127.0.0.1:port from a loopback address (all of 127/8 is this
// machine), with a receive buffer of that size when given (the kernel's own otherwise, which
// grows as it reads); -1 when it cannot connect.
int connectFrom(const char* from, int port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed its end, told without reading what waits unread.
bool closedByServer(const RawPeer& peer) {
    tcp_info info{};
    socklen_t length = sizeof info;
    return getsockopt(peer.fd(), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state != TCP_ESTABLISHED;
}

// A device whose definitions come to more than a socket takes in unread (a camera's are some
// tens of kilobytes, its texts among them): a client that asks for them and never reads leaves
// bytes waiting in the server.
class WordyDevice {
public:
    static constexpr const char* kName = "Wire Wordy";
    static constexpr int kProperties = 48;

    WordyDevice() {
        indigo_copy_name(device.name, kName);
        device.version = INDIGO_VERSION_CURRENT;
        device.private_data = this;
        for (int i = 0; i < kProperties; ++i) {
            indigo_property* text = indigo_init_text_property(nullptr, kName, ("TEXT_" + std::to_string(i)).c_str(),
                                                              "Main", "Text", INDIGO_IDLE_STATE, INDIGO_RO_PERM, 8);
            for (int k = 0; k < text->count; ++k)
                indigo_init_text_item(text->items + k, ("T" + std::to_string(k)).c_str(), "Text",
                                      std::string(500, static_cast<char>('a' + k)).c_str());
            properties.push_back(text);
        }
        device.attach = [](indigo_device* d) {
            for (indigo_property* p : self(d)->properties)
                indigo_define_property(d, p, nullptr);
            return INDIGO_OK;
        };
        // Read-only records, defined to several connections at once.
        device.enumerate_properties = [](indigo_device* d, indigo_client*, indigo_property* request) {
            for (indigo_property* p : self(d)->properties) {
                if (indigo_property_match(p, request)) indigo_define_property(d, p, nullptr);
            }
            return INDIGO_OK;
        };
    }
    ~WordyDevice() {
        indigo_detach_device(&device);
        for (indigo_property* p : properties)
            indigo_release_property(p);
    }
    WordyDevice(const WordyDevice&) = delete;
    WordyDevice& operator=(const WordyDevice&) = delete;

    static std::string lastProperty() { return "TEXT_" + std::to_string(kProperties - 1); }

    indigo_device device{};
    std::vector<indigo_property*> properties;

private:
    static WordyDevice* self(indigo_device* d) { return static_cast<WordyDevice*>(d->private_data); }
};

class ServerBounds : public testing::Test {
protected:
    void SetUp() override {
        {
            // Each test reads only its own lines, also when the program runs several.
            std::lock_guard lock(test_support::logMutex);
            test_support::logLines.clear();
        }
        indigo_log_message_handler = captureLog;
        ASSERT_EQ(indigo_attach_client(&local.client), INDIGO_OK);
        ASSERT_EQ(indigo_attach_device(&device.device), INDIGO_OK);
    }
    void TearDown() override {
        byUrl.reset();
        server.reset();
        zeta::indigo::wire::setServerLimits(ServerLimits{});
        indigo_log_message_handler = nullptr;
    }

    void start(const ServerLimits& limits = {}) {
        zeta::indigo::wire::setServerLimits(limits);
        server = std::make_unique<RunningServer>();
    }

    // A client that has asked for one property and heard it.
    std::unique_ptr<RawPeer> listener(const char* version = "1.7") {
        auto peer = std::make_unique<RawPeer>(server->port);
        peer->send(std::string("<getProperties version='") + version + "' device='Wire Fixture' name='LAMP'/>\n");
        EXPECT_TRUE(peer->waitFor(wireIs(MessageKind::Define, kDevice, "LAMP")));
        return peer;
    }

    // A client that asks for every property and never reads: it returns once the answer has
    // begun to arrive (the server has heard the request), and leaves it unread.
    std::unique_ptr<RawPeer> nonReader() {
        auto peer = std::make_unique<RawPeer>(server->port);
        peer->send("<getProperties version='1.7'/>\n");
        pollfd answer{peer->fd(), POLLIN, 0};
        EXPECT_EQ(poll(&answer, 1, static_cast<int>(kWait.count())), 1);
        return peer;
    }

    // Whether the server still answers it. What it sent before has been handled when the
    // answer comes, and no device changes: changes sent by several connections meet on the
    // fixture's records unguarded, in the sanitizer's eyes.
    static bool answers(RawPeer& peer) {
        peer.send("<getProperties version='1.7' device='Wire Fixture' name='LAMP'/>\n");
        return peer.waitFor(wireIs(MessageKind::Define, kDevice, "LAMP")).has_value();
    }

    // Asks for every property and a frame of the given size, and checks that they all come.
    void getsEveryDefinitionAndAFrame(RawPeer& peer, std::size_t size) {
        peer.send("<getProperties version='1.7'/>\n<enableBLOB device='Wire Fixture'>Also</enableBLOB>\n");
        for (const char* name : {"CONNECTION", "VALUE", "NOTE", "LAMP", "BLOB_SIZE", "DATA"})
            ASSERT_TRUE(peer.waitFor(wireIs(MessageKind::Define, kDevice, name))) << name;
        ASSERT_TRUE(answers(peer));
        setNumber("BLOB_SIZE", "SIZE", static_cast<double>(size));
        const auto frame = peer.waitFor([&](const WireMessage& m) {
            return m.kind == MessageKind::Set && m.name == "DATA" && m.items.at(0).bytes.size() == size;
        });
        ASSERT_TRUE(frame);
        const std::vector<std::uint8_t> sent = pattern(size, 7);
        EXPECT_EQ(std::vector<std::uint8_t>(frame->items.at(0).bytes.begin(), frame->items.at(0).bytes.end()), sent);
    }

    // The HTTP request for a new frame of that size, told by a client that takes BLOBs by URL.
    std::string frameRequest(std::size_t size) {
        if (byUrl == nullptr) {
            byUrl = listener("2.0");
            byUrl->send("<enableBLOB device='Wire Fixture' name='DATA'>URL</enableBLOB>\n");
            EXPECT_TRUE(setNoteTo(*byUrl, "enabled"));
        }
        setNumber("BLOB_SIZE", "SIZE", static_cast<double>(size));
        const auto link = byUrl->waitFor(wireIs(MessageKind::Set, kDevice, "DATA"));
        EXPECT_TRUE(link);
        const std::string url = link ? link->items.at(0).url : std::string();
        return "GET " + url.substr(std::min(url.size(), url.find("/blob/"))) + " HTTP/1.1\r\n\r\n";
    }

    static bool setNoteTo(RawPeer& peer, const std::string& text) {
        peer.send("<newTextVector device='Wire Fixture' name='NOTE'><oneText name='TEXT'>" + text +
                  "</oneText></newTextVector>\n");
        return peer
            .waitFor([&](const WireMessage& m) {
                return m.kind == MessageKind::Set && m.name == "NOTE" && m.items.at(0).text == text;
            })
            .has_value();
    }

    void setNumber(const char* property, const char* item, double value) {
        changeNumber(&local.client, kDevice, property, item, value);
    }

    FixtureDevice device{kDevice};
    RecordingClient local{"local"};
    std::unique_ptr<RunningServer> server;
    std::unique_ptr<RawPeer> byUrl;
};

TEST_F(ServerBounds, AnUnusableMessageIsLoggedWithAShortQuoteAndTheConnectionGoesOn) {
    start();
    const std::string huge(60 << 10, 'q'); // a tag of a client's message stays under 64 KiB
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a state that is none", "<newNumberVector device='Wire Fixture' name='VALUE' state='" + huge +
                                     "'><oneNumber name='X'>2</oneNumber></newNumberVector>"},
        {"a bound that is not a number",
         "<newNumberVector device='Wire Fixture' name='VALUE'><oneNumber name='X' min='" + huge +
             "'>2</oneNumber></newNumberVector>"},
        {"a long item name with a value that is not a number",
         "<newNumberVector device='Wire Fixture' name='VALUE'><oneNumber name='" + huge +
             "'>two</oneNumber></newNumberVector>"},
        {"a long value that is not a number",
         "<newNumberVector device='Wire Fixture' name='VALUE'><oneNumber name='X'>" + std::string(60 << 10, '7') +
             "x</oneNumber></newNumberVector>"},
    };
    auto peer = listener();
    for (const auto& [what, message] : cases) {
        SCOPED_TRACE(what);
        const std::size_t before = loggedWith("message dropped").size();
        peer->send(message);
        ASSERT_TRUE(setNoteTo(*peer, what)) << "the connection went on";
        const std::vector<std::string> lines = loggedWith("message dropped");
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_LT(lines.back().size(), 500u) << lines.back().substr(0, 200);
        EXPECT_THAT(lines.back(), HasSubstr(" bytes)")) << "it says how long the quoted text was";
    }
    EXPECT_EQ(device.value->items[0].number.value, 1.25) << "nothing unusable reached the device";

    // A larger tag is not read to its end: the client is dropped, with a line of its own.
    peer->send("<newNumberVector device='Wire Fixture' name='VALUE' state='" + std::string(900 << 10, 'q') +
               "'><oneNumber name='X'>2</oneNumber></newNumberVector>");
    EXPECT_TRUE(peer->waitForClose());
    EXPECT_TRUE(eventually([] { return logged(": a tag or attribute over 65536 bytes"); }));
}

TEST_F(ServerBounds, BlobDataBeyondItsDeclaredSizeClosesTheConnection) {
    start();
    RawPeer bad(server->port);
    bad.send("<getProperties version='1.7' device='Wire Fixture' name='DATA'/>\n");
    ASSERT_TRUE(bad.waitFor(wireIs(MessageKind::Define, kDevice, "DATA")));
    const std::string tail(6 << 20, 'A');
    // The send fails part way once the server has closed; what counts is that it did.
    bad.send("<newBLOBVector device='Wire Fixture' name='DATA'><oneBLOB name='IMAGE' size='100' format='.bin'>" + tail +
             "</oneBLOB></newBLOBVector>\n");
    EXPECT_TRUE(bad.waitForClose());
    EXPECT_TRUE(eventually([] { return logged("BLOB data beyond its declared size"); }));
    EXPECT_EQ(device.changes.load(), 0);
}

// However many bytes it sent, a connection that has not completed a message holds its place
// only for the time a silent one does.
TEST_F(ServerBounds, AConnectionThatCompletesNoMessageIsClosedWhenItsTimeIsUpAndAClientIsNot) {
    ManualTimerClock clock;
    const ServerLimits limits;
    start(limits);
    RawPeer silent(server->port);
    RawPeer blank(server->port);
    blank.send("\n  \n");
    RawPeer opened(server->port);
    opened.send("<");
    RawPeer unfinished(server->port);
    unfinished.send("<getProperties version='1.7' device='" + std::string(40 << 10, 'd'));
    RawPeer halfHttp(server->port);
    halfHttp.rawOnly();
    halfHttp.send("GET /ctrl HTT");
    const std::vector<RawPeer*> idle = {&silent, &blank, &opened, &unfinished, &halfHttp};
    // Connections are taken in turn: once this one is answered, those above are on the clock.
    auto client = listener();

    clock.advance(limits.firstMessageTime - std::chrono::seconds(1));
    for (RawPeer* peer : idle)
        EXPECT_FALSE(peer->waitForClose(std::chrono::milliseconds(20))) << "not before its time";

    clock.advance(std::chrono::seconds(1));
    for (RawPeer* peer : idle)
        EXPECT_TRUE(peer->waitForClose());
    // Each is said: the first of each kind whole, the others in a count once its spell is over.
    EXPECT_TRUE(eventually([] { return logged("no whole message came within 30 s of connecting"); }));
    clock.advance(ConnectionLog::kSpell);
    EXPECT_TRUE(eventually([&] { return ends("no whole message came within 30 s of connecting") == idle.size(); }));
    EXPECT_TRUE(setNoteTo(*client, "still here"));
}

// Hundreds of connections that never complete a message (silent, or a message begun) fill the
// table; a client that speaks still gets in, each newcomer in the place of the oldest of them.
TEST_F(ServerBounds, SilentConnectionsByTheHundredGiveTheirPlacesToANewcomer) {
    raiseFileLimit();
    ManualTimerClock clock; // no connection's time runs out meanwhile
    const ServerLimits limits;
    start(limits);
    constexpr std::size_t kSilent = 300;
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (std::size_t i = 0; i < kSilent; ++i) {
        silent.push_back(std::make_unique<RawPeer>(server->port));
        if (i % 3 == 1) silent.back()->send("<");
        if (i % 3 == 2) silent.back()->send("<getProperties version='1.7'");
    }
    const std::size_t givenWay = kSilent + 1 - limits.maxConnections;

    RawPeer newcomer(server->port);
    newcomer.send("<getProperties version='1.7'/>\n<enableBLOB device='Wire Fixture'>Also</enableBLOB>\n");
    for (const char* name : {"CONNECTION", "VALUE", "NOTE", "LAMP", "BLOB_SIZE", "DATA"})
        ASSERT_TRUE(newcomer.waitFor(wireIs(MessageKind::Define, kDevice, name))) << name;
    ASSERT_TRUE(setNoteTo(newcomer, "enabled"));
    setNumber("BLOB_SIZE", "SIZE", 5000);
    const auto frame = newcomer.waitFor(wireIs(MessageKind::Set, kDevice, "DATA"));
    ASSERT_TRUE(frame);
    const std::vector<std::uint8_t> sent = pattern(5000, 7);
    EXPECT_EQ(std::vector<std::uint8_t>(frame->items.at(0).bytes.begin(), frame->items.at(0).bytes.end()), sent);

    // One gave way for each connection past the bound (which ones, the order the kernel
    // handed them over says).
    const auto closedSilent = [&] {
        std::size_t closed = 0;
        for (const auto& peer : silent) {
            char byte;
            if (recv(peer->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) ++closed;
        }
        return closed;
    };
    EXPECT_TRUE(eventually([&] { return closedSilent() == givenWay; })) << closedSilent();
    clock.advance(ConnectionLog::kSpell);
    EXPECT_TRUE(eventually([&] { return ends("its place went to a newcomer") == givenWay; }));
    EXPECT_EQ(loggedWith("refused").size(), 0u);
}

// Hundreds of clients that ask for every property and never read fill the table: what they
// are sent fits in the sockets' buffers, so they look like quiet clients. A newcomer still
// gets in, each in the place of the one heard from least recently.
TEST_F(ServerBounds, ClientsThatNeverReadByTheHundredGiveTheirPlacesToANewcomer) {
    raiseFileLimit();
    const ServerLimits limits;
    start(limits);
    constexpr std::size_t kNonReaders = 300;
    std::vector<std::unique_ptr<RawPeer>> nonReaders;
    for (std::size_t i = 0; i < kNonReaders; ++i)
        nonReaders.push_back(nonReader());

    RawPeer newcomer(server->port);
    getsEveryDefinitionAndAFrame(newcomer, 5000);

    const std::size_t givenWay = kNonReaders + 1 - limits.maxConnections;
    EXPECT_TRUE(eventually([&] {
        return std::all_of(nonReaders.begin(), nonReaders.begin() + givenWay,
                           [](const auto& peer) { return closedByServer(*peer); });
    }));
    EXPECT_TRUE(std::none_of(nonReaders.begin() + givenWay, nonReaders.end(), [](const auto& peer) {
        return closedByServer(*peer);
    })) << "the first heard went first";
    EXPECT_TRUE(logged("its place went to a newcomer: 127.0.0.1 holds the most connections (256)"));
    server.reset(); // what was counted is said
    EXPECT_EQ(ends("its place went to a newcomer"), givenWay);
    EXPECT_EQ(loggedWith("refused").size(), 0u);
}

// A client on another machine that reads keeps its place, however many clients from one
// address come and never read; of those, the one heard from least recently goes, not a client
// that spoke before them all.
TEST_F(ServerBounds, AReaderOnAnotherAddressKeepsItsPlaceWhileNonReadersFromOneComeAndGo) {
    ServerLimits limits;
    limits.maxConnections = 4;
    start(limits);
    const int fd = connectFrom("127.0.0.2", server->port);
    ASSERT_GE(fd, 0) << "cannot connect from 127.0.0.2";
    RawPeer reader(RawPeer::Adopt{}, fd);
    reader.send("<getProperties version='1.7' device='Wire Fixture' name='LAMP'/>\n");
    ASSERT_TRUE(reader.waitFor(wireIs(MessageKind::Define, kDevice, "LAMP")));

    constexpr std::size_t kNonReaders = 300;
    std::vector<std::unique_ptr<RawPeer>> nonReaders;
    for (std::size_t i = 0; i < kNonReaders; ++i)
        nonReaders.push_back(nonReader());
    nonReaders.clear();

    EXPECT_FALSE(closedByServer(reader));
    getsEveryDefinitionAndAFrame(reader, 5000);
    // Each says so as its connection ends, on that connection's thread; the server's end says
    // what was counted.
    const std::size_t givenWay = kNonReaders + 1 - limits.maxConnections;
    EXPECT_TRUE(eventually([&] { return RunningServer::lastCount() == 1; }));
    server.reset();
    EXPECT_EQ(ends("its place went to a newcomer"), givenWay);
    for (const std::string& line : loggedWith("its place went to a newcomer"))
        EXPECT_THAT(line, testing::Not(HasSubstr("127.0.0.2")));
}

// A client that only reads its frames, and the controller that asks for them, keep their places
// and every frame while hundreds from their own address come that ask and never read: those
// give way to each other.
TEST_F(ServerBounds, ReadersKeepEveryFrameWhileHundredsFromTheirAddressAskAndNeverRead) {
    raiseFileLimit();
    const ServerLimits limits;
    start(limits);
    // On buffers of a fixed size a frame cannot sit in the sockets whole: a reader is seen
    // taking it.
    const auto reader = [&] {
        auto peer = std::make_unique<RawPeer>(RawPeer::Adopt{}, connectFrom("127.0.0.1", server->port, 256 << 10));
        peer->send("<getProperties version='1.7'/>\n<enableBLOB device='Wire Fixture'>Also</enableBLOB>\n");
        EXPECT_TRUE(peer->waitFor(wireIs(MessageKind::Define, kDevice, "DATA")));
        EXPECT_TRUE(answers(*peer));
        return peer;
    };
    auto quiet = reader();
    auto controller = reader();
    constexpr std::size_t kFrame = 5 << 20; // more than the server's socket holds (4 MiB at most)
    std::size_t frames = 0;
    const auto exposure = [&] {
        const std::size_t size = kFrame + ++frames;
        controller->send("<newNumberVector device='Wire Fixture' name='BLOB_SIZE'><oneNumber name='SIZE'>" +
                         std::to_string(size) + "</oneNumber></newNumberVector>\n");
        for (RawPeer* peer : {quiet.get(), controller.get()}) {
            EXPECT_TRUE(peer->waitFor([&](const WireMessage& m) {
                return m.kind == MessageKind::Set && m.name == "DATA" && m.items.at(0).bytes.size() == size;
            })) << "frame "
                << frames << (peer == quiet.get() ? " to the quiet reader" : " to the controller");
        }
    };
    exposure();
    constexpr std::size_t kNonReaders = 300;
    std::vector<std::unique_ptr<RawPeer>> nonReaders;
    for (std::size_t i = 0; i < kNonReaders; ++i) {
        nonReaders.push_back(nonReader());
        if (i % 150 == 149) exposure();
    }

    EXPECT_FALSE(closedByServer(*quiet));
    EXPECT_FALSE(closedByServer(*controller));
    const std::size_t givenWay = kNonReaders + 2 - limits.maxConnections;
    EXPECT_TRUE(eventually([&] {
        return std::all_of(nonReaders.begin(), nonReaders.begin() + givenWay,
                           [](const auto& peer) { return closedByServer(*peer); });
    })) << "the first heard went first";
    server.reset(); // what was counted is said
    EXPECT_EQ(ends("its place went to a newcomer"), givenWay);
    for (const std::string& line : loggedWith("its place went to a newcomer: "))
        EXPECT_THAT(line, HasSubstr("of those not seen reading it was heard from least recently"));
}

// Readers of frames small and large (the sockets take a 2.6 MB frame whole, not a 24 MB one),
// one on a small receive buffer, the controller that asks for the frames and a client that only
// watches properties keep their places and every frame, between exposures, while more clients
// than there are places come from their own address, ask for every property and never read:
// those give way to each other, each named with why, and a newcomer is served.
TEST_F(ServerBounds, ClientsThatKeepUpKeepTheirPlacesWhileMoreThanThePlacesAskAndNeverRead) {
    raiseFileLimit();
    WordyDevice wordy;
    ASSERT_EQ(indigo_attach_device(&wordy.device), INDIGO_OK);
    ServerLimits limits;
    limits.maxConnections = 24;
    start(limits);
    struct Keeper {
        const char* what;
        int receiveBuffer; // 0: the kernel's own
        bool frames;
        std::unique_ptr<RawPeer> peer;
    };
    std::vector<Keeper> keepers;
    keepers.push_back({"the reader", 0, true, nullptr});
    keepers.push_back({"the reader on a 32 kB receive buffer", 32 << 10, true, nullptr});
    keepers.push_back({"the controller", 0, true, nullptr});
    keepers.push_back({"the client that watches properties", 0, false, nullptr});
    for (Keeper& keeper : keepers) {
        keeper.peer =
            std::make_unique<RawPeer>(RawPeer::Adopt{}, connectFrom("127.0.0.1", server->port, keeper.receiveBuffer));
        keeper.peer->keepBytes(false);
        keeper.peer->send(std::string("<getProperties version='1.7'/>\n") +
                          (keeper.frames ? "<enableBLOB device='Wire Fixture'>Also</enableBLOB>\n" : ""));
        ASSERT_TRUE(keeper.peer->waitFor(wireIs(MessageKind::Define, kDevice, "DATA"))) << keeper.what;
        ASSERT_TRUE(keeper.peer->waitFor(wireIs(MessageKind::Define, WordyDevice::kName, WordyDevice::lastProperty())))
            << keeper.what;
        ASSERT_TRUE(answers(*keeper.peer)) << keeper.what;
    }
    RawPeer& controller = *keepers[2].peer;
    const auto exposure = [&](std::size_t size) {
        controller.send("<newNumberVector device='Wire Fixture' name='BLOB_SIZE'><oneNumber name='SIZE'>" +
                        std::to_string(size) + "</oneNumber></newNumberVector>\n");
        const std::vector<std::uint8_t> sent = pattern(size, 7);
        for (Keeper& keeper : keepers) {
            const auto heard = keeper.peer->waitFor([&](const WireMessage& m) {
                return m.kind == MessageKind::Set &&
                       (keeper.frames ? m.name == "DATA" && m.items.at(0).bytes.size() == size
                                      : m.name == "BLOB_SIZE" && m.items.at(0).value == static_cast<double>(size));
            });
            ASSERT_TRUE(heard) << keeper.what << ", a frame of " << size << " bytes";
            if (!keeper.frames) continue;
            const auto& bytes = heard->items.at(0).bytes;
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), sent.begin())) << keeper.what;
        }
    };
    constexpr std::size_t kBatch = 24;
    std::vector<std::unique_ptr<RawPeer>> nonReaders;
    for (const std::size_t frame : {std::size_t{2'629'440}, std::size_t{24'002'880}}) {
        exposure(frame);
        for (std::size_t i = 0; i < kBatch; ++i)
            nonReaders.push_back(nonReader());
    }
    auto newcomer = listener();
    exposure(2'629'440);

    for (const Keeper& keeper : keepers)
        EXPECT_FALSE(closedByServer(*keeper.peer)) << keeper.what;
    const std::size_t givenWay = nonReaders.size() + keepers.size() + 1 - limits.maxConnections;
    EXPECT_TRUE(eventually([&] {
        return static_cast<std::size_t>(std::count_if(nonReaders.begin(), nonReaders.end(), [](const auto& peer) {
                   return closedByServer(*peer);
               })) == givenWay;
    }));
    EXPECT_TRUE(answers(*newcomer));
    server.reset();
    EXPECT_EQ(ends("its place went to a newcomer"), givenWay);
    for (const std::string& line : loggedWith("its place went to a newcomer: "))
        EXPECT_THAT(line, HasSubstr(": it has taken none of the "));
}

// A flood of connections from many addresses that ask and never read, or never finish a
// message, writes a bounded number of lines: each address's first of each kind whole, and every
// client that had spoken and was put out for a newcomer named with why, while the minute's share
// of such lines lasts. An honest client from another address during the flood leaves its own
// line, and what the log held before is still there.
TEST_F(ServerBounds, AFloodOfConnectionsFromManyAddressesWritesABoundedNumberOfLines) {
    raiseFileLimit();
    ManualTimerClock clock; // the flood lasts one spell of the log
    ServerLimits limits;
    limits.maxConnections = 64;
    start(limits);
    indigo_error("a driver's error before the flood");
    const std::size_t before = loggedWith("").size();
    constexpr std::size_t kFlood = 1000;
    constexpr std::size_t kAddresses = 50;
    std::deque<RawPeer> flood;
    std::string honest;
    for (std::size_t i = 0; i < kFlood; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i % kAddresses);
        flood.emplace_back(RawPeer::Adopt{}, connectFrom(from.c_str(), server->port));
        ASSERT_GE(flood.back().fd(), 0) << "cannot connect from " << from;
        // Every other one asks and is answered: the flood goes no faster than the server takes
        // it in (a full backlog would have the kernel drop connections, and retry them a
        // second later).
        if (i % 2 == 1) {
            flood.back().send("<getProperties version='1.7'");
        } else {
            flood.back().send("<getProperties version='1.7'/>\n");
            pollfd answer{flood.back().fd(), POLLIN, 0};
            ASSERT_EQ(poll(&answer, 1, static_cast<int>(kWait.count())), 1);
        }
        // The client closes its oldest, as a flood's sockets come and go.
        if (flood.size() > 2 * limits.maxConnections) flood.pop_front();
        if (i == kFlood / 2) {
            RawPeer client(RawPeer::Adopt{}, connectFrom("127.0.2.1", server->port));
            ASSERT_TRUE(answers(client));
            sockaddr_in local{};
            socklen_t length = sizeof local;
            getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &length);
            honest = "indigo: server: client 127.0.2.1:" + std::to_string(ntohs(local.sin_port)) + " went away";
        }
    }
    auto newcomer = listener(); // every connection before it has been taken in
    flood.clear();
    EXPECT_TRUE(eventually([] { return RunningServer::lastCount() == 1; }));
    clock.advance(std::chrono::seconds(5)); // the spell is over: its counts are said
    EXPECT_TRUE(eventually([] { return logged(" in 5 s: client dropped: its place went to a newcomer"); }));

    EXPECT_EQ(loggedWith(honest).size(), 1u) << honest;
    EXPECT_EQ(loggedWith("a driver's error before the flood").size(), 1u);
    const std::vector<std::string> named =
        loggedWith(", and of those not seen reading it was heard from least recently");
    EXPECT_GE(named.size(), limits.maxConnections) << "the minute's share of clients put out, by name";
    for (const std::string& line : named)
        EXPECT_THAT(line, testing::ContainsRegex("client 127\\.0\\.1\\.[0-9]+:[0-9]+ dropped: its place went to a "
                                                 "newcomer: 127\\.0\\.1\\.[0-9]+ holds the most connections"));
    // Of each address: a first line of each of its few kinds, and a count of each; and the
    // share of names.
    const std::size_t written = loggedWith("").size() - before;
    EXPECT_LT(written, 2 * 3 * kAddresses + 2 * limits.maxConnections) << "for " << kFlood << " connections";
    EXPECT_GT(ends("its place went to a newcomer"), kFlood / 2);
}

// Past the cap, with no one silent or stalled, the newcomer takes the place of the client
// heard from least recently, not of the oldest; with no place at all it is refused.
TEST_F(ServerBounds, PastTheCapANewcomerTakesThePlaceOfTheClientHeardFromLeastRecently) {
    ServerLimits limits;
    limits.maxConnections = 3;
    start(limits);
    std::vector<std::unique_ptr<RawPeer>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(listener());
    ASSERT_TRUE(answers(*clients[0]));
    auto newcomer = listener();
    EXPECT_TRUE(clients[1]->waitForClose());
    EXPECT_TRUE(eventually([] {
        return logged("its place went to a newcomer: 127.0.0.1 holds the most connections (3), and of those not "
                      "seen reading it was heard from least recently");
    }));
    for (RawPeer* client : {clients[0].get(), clients[2].get(), newcomer.get()})
        EXPECT_TRUE(answers(*client)) << "the others go on";

    server.reset();
    limits.maxConnections = 0;
    start(limits);
    RawPeer refused(server->port);
    EXPECT_TRUE(refused.waitForClose());
    EXPECT_TRUE(eventually([] { return logged("refused: 0 connections are open"); }));
}

// A reader of frames that fit the sockets' buffers never leaves the server's socket without
// room, yet it reads: heard from before the others, it keeps its place before clients that have
// only asked, though nothing waits for any of them.
TEST_F(ServerBounds, AReaderOfFramesThatFitTheSocketsKeepsItsPlaceBeforeClientsThatOnlyAsked) {
    ServerLimits limits;
    limits.maxConnections = 3;
    start(limits);
    auto reader = listener();
    reader->keepBytes(false);
    reader->send("<enableBLOB device='Wire Fixture'>Also</enableBLOB>\n");
    ASSERT_TRUE(answers(*reader));
    constexpr std::size_t kFrame = 2'629'440;
    setNumber("BLOB_SIZE", "SIZE", kFrame);
    ASSERT_TRUE(reader->waitFor([&](const WireMessage& m) {
        return m.kind == MessageKind::Set && m.name == "DATA" && m.items.at(0).bytes.size() == kFrame;
    }));
    auto first = listener();
    auto second = listener();
    auto newcomer = listener();
    EXPECT_TRUE(first->waitForClose());
    EXPECT_TRUE(eventually([] { return logged("of those not seen reading it was heard from least recently"); }));
    for (RawPeer* client : {reader.get(), second.get(), newcomer.get()})
        EXPECT_TRUE(answers(*client));
}

// A client whose bytes wait in the server, none taken, goes before one that reads and has been
// quiet longer, though its address holds fewer connections.
TEST_F(ServerBounds, AStalledReaderGivesItsPlaceBeforeAQuietReadingOne) {
    ManualTimerClock clock;
    ServerLimits limits;
    limits.maxConnections = 3;
    start(limits);
    auto quiet = listener();
    const int fd = connectFrom("127.0.0.2", server->port, 16 << 10);
    ASSERT_GE(fd, 0) << "cannot connect from 127.0.0.2";
    RawPeer stalled(RawPeer::Adopt{}, fd);
    stalled.send("<getProperties version='1.7'/>\n<enableBLOB device='Wire Fixture'>Also</enableBLOB>\n");
    ASSERT_TRUE(stalled.waitFor(wireIs(MessageKind::Define, kDevice, "DATA")));
    ASSERT_TRUE(answers(stalled));
    auto reading = listener();
    reading->send("<enableBLOB device='Wire Fixture'>Also</enableBLOB>\n");
    ASSERT_TRUE(answers(*reading));

    // More than the sockets hold: the rest waits in the server for the one that stopped.
    constexpr std::size_t kFrame = 8 << 20;
    setNumber("BLOB_SIZE", "SIZE", kFrame);
    ASSERT_TRUE(reading->waitFor([&](const WireMessage& m) {
        return m.kind == MessageKind::Set && m.name == "DATA" && m.items.at(0).bytes.size() == kFrame;
    }));
    clock.advance(std::chrono::seconds(10));

    auto newcomer = listener();
    EXPECT_TRUE(stalled.waitForClose());
    EXPECT_TRUE(eventually([] { return logged("its place went to a newcomer: it has taken none of the "); }));
    EXPECT_TRUE(eventually([] { return logged(" bytes waiting for it for 10 s"); }));
    for (RawPeer* client : {quiet.get(), reading.get(), newcomer.get()})
        EXPECT_TRUE(answers(*client)) << "the readers go on";
    EXPECT_EQ(loggedWith("its place went to a newcomer").size(), 1u);
}

// Reads up to most bytes from the peer, as they come; false at the end of its answer.
bool takeUpTo(RawPeer& peer, std::size_t most, std::string* into) {
    char buffer[1 << 16];
    for (std::size_t taken = 0; taken < most;) {
        pollfd wait{peer.fd(), POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(kWait.count())) != 1) return false;
        const ssize_t n = recv(peer.fd(), buffer, std::min(sizeof buffer, most - taken), 0);
        if (n <= 0) return false;
        if (into != nullptr) into->append(buffer, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
    }
    return true;
}

// A reader on a slow link takes a little at a time: the whole frame comes, however long that
// takes; a reader that takes nothing goes after its time, with its line.
TEST_F(ServerBounds, AnHttpReaderThatTakesNothingIsDroppedAndASlowOneGetsTheWholeFrame) {
    ManualTimerClock clock;
    const ServerLimits limits;
    start(limits);
    constexpr std::size_t kFrame = 8 << 20;
    const std::string request = frameRequest(kFrame);

    // Both on small buffers: what the sockets hold is soon full, and then only what a reader
    // takes makes room.
    RawPeer stalled(RawPeer::Adopt{}, test_support::connectSmallReader(server->port));
    stalled.rawOnly();
    stalled.send(request);
    RawPeer slow(RawPeer::Adopt{}, test_support::connectSmallReader(server->port));
    slow.send(request);
    for (const RawPeer* peer : {&stalled, &slow}) {
        ASSERT_TRUE(eventually([&] {
            int waiting = 0;
            return ioctl(peer->fd(), FIONREAD, &waiting) == 0 && waiting > 0;
        })) << "its answer has begun";
    }
    // 20 kB in each second of the server's clock, to the end of the answer.
    std::string answer;
    const auto takeASecond = [&] {
        if (!takeUpTo(slow, 20000, &answer)) return false;
        clock.advance(std::chrono::seconds(1));
        return true;
    };
    const auto seconds = static_cast<int>(limits.stalledReaderTime / std::chrono::seconds(1));
    for (int second = 1; second <= seconds; ++second)
        ASSERT_TRUE(takeASecond()) << second;
    EXPECT_TRUE(loggedWith("took nothing").empty()) << "not before its time";
    // The slow one reads on, some 400 s by the server's clock: the stalled one goes meanwhile.
    while (takeASecond()) {}
    EXPECT_TRUE(logged("closed: the reader took nothing for 30 s"));
    EXPECT_TRUE(stalled.waitForClose());
    const std::vector<std::uint8_t> frame = pattern(kFrame, 7);
    ASSERT_THAT(answer, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(answer.size() - (answer.find("\r\n\r\n") + 4), frame.size());
    EXPECT_TRUE(answer.substr(answer.find("\r\n\r\n") + 4) == std::string(frame.begin(), frame.end()));
    EXPECT_EQ(loggedWith("took nothing").size(), 1u) << "only the stalled reader was dropped";
}

// A download held to a rate (curl's --limit-rate) takes a burst at once and then waits until
// its average is down to its rate, taking nothing for longer than a reader is given: it keeps
// its answer to the last byte. One that took a burst and stopped goes once its average since
// its answer began falls below the slowest pace served, as one that took nothing does; each
// with its line.
TEST_F(ServerBounds, ADownloadHeldToARateFinishesAndReadersThatStopGo) {
    ManualTimerClock clock;
    const ServerLimits limits;
    start(limits);
    constexpr std::size_t kFrame = 8 << 20;
    const std::string request = frameRequest(kFrame);

    RawPeer idle(RawPeer::Adopt{}, test_support::connectSmallReader(server->port));
    RawPeer stopped(RawPeer::Adopt{}, test_support::connectSmallReader(server->port));
    RawPeer limited(RawPeer::Adopt{}, connectFrom("127.0.0.1", server->port));
    std::string answer;
    for (RawPeer* peer : {&idle, &stopped, &limited})
        ASSERT_TRUE(peer->send(request));
    constexpr std::size_t kBurst = 1 << 20;
    ASSERT_TRUE(takeUpTo(stopped, kBurst, nullptr));

    // Bursts of a megabyte at 20 kB a second: a pause of 52 s after each.
    constexpr double kRate = 20000;
    const double slowest = static_cast<double>(limits.slowestReaderRate);
    auto now = std::chrono::seconds(0);
    bool more = true;
    while (more) {
        more = takeUpTo(limited, kBurst, &answer);
        const auto until = std::chrono::seconds(static_cast<long>(static_cast<double>(answer.size()) / kRate) + 1);
        for (; more && now < until; now += std::chrono::seconds(1)) {
            clock.advance(std::chrono::seconds(1));
        }
    }
    EXPECT_TRUE(eventually([&] { return closedByServer(idle) && closedByServer(stopped); }));

    const std::vector<std::uint8_t> frame = pattern(kFrame, 7);
    ASSERT_THAT(answer, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(answer.substr(answer.find("\r\n\r\n") + 4) == std::string(frame.begin(), frame.end()))
        << answer.size() << " bytes came";
    // Each went once it had fallen behind the slowest pace, not before: the one that took a
    // megabyte (and what its socket took in) long after the one that took nothing.
    const std::vector<std::string> gone = loggedWith("closed: the reader took nothing for 30 s, and ");
    ASSERT_EQ(gone.size(), 2u);
    std::vector<double> taken;
    for (const std::string& line : gone) {
        const double bytes = std::stod(line.substr(line.find(", and ") + 6));
        const double seconds = std::stod(line.substr(line.find("began ") + 6));
        EXPECT_LT(bytes, slowest * seconds) << line;
        EXPECT_GE(seconds, 30) << line;
        taken.push_back(bytes);
    }
    EXPECT_LT(taken[0], 64 << 10) << gone[0];
    EXPECT_GT(taken[1], kBurst) << gone[1];
}

// Slow readers, one per new frame, each hold a frame the server has moved on from; together
// they hold no more than the bound: past it the oldest reader goes, and a new GET is answered.
TEST_F(ServerBounds, SlowHttpReadersHoldFramesUpToTheBoundAndTheOldestGoes) {
    ManualTimerClock clock; // none of them is dropped for taking nothing meanwhile
    ServerLimits limits;
    limits.httpReaderBytes = 20 << 20;
    start(limits);
    constexpr std::size_t kFrame = 8 << 20;
    // A reader that takes nothing of a new frame, then one more of the same frame.
    std::vector<std::unique_ptr<RawPeer>> readers;
    std::vector<std::string> requests;
    for (std::size_t i = 0; i < 3; ++i) {
        requests.push_back(frameRequest(kFrame + i));
        readers.push_back(std::make_unique<RawPeer>(RawPeer::Adopt{}, test_support::connectSmallReader(server->port)));
        readers.back()->rawOnly();
        readers.back()->send(requests.back());
        // Its answer has begun: it holds its frame.
        ASSERT_TRUE(eventually([&] {
            readers.back()->drain(std::chrono::milliseconds(10));
            return !readers.back()->bytes().empty();
        }));
    }
    // Two frames fit in 20 MiB, the third does not: the first frame's reader went for it.
    EXPECT_TRUE(readers[0]->waitForClose());
    EXPECT_TRUE(eventually([] { return logged("HTTP readers would hold more than 20 MiB of frames"); }));
    // A second reader of a frame already held costs nothing: no one goes.
    RawPeer again(RawPeer::Adopt{}, test_support::connectSmallReader(server->port));
    again.rawOnly();
    again.send(requests[2]);
    for (RawPeer* reader : {readers[1].get(), readers[2].get(), &again}) {
        const std::size_t size = reader == readers[1].get() ? kFrame + 1 : kFrame + 2;
        ASSERT_TRUE(reader->waitForClose());
        const std::string& answer = reader->bytes();
        ASSERT_THAT(answer, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
        const std::vector<std::uint8_t> frame = pattern(size, 7);
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), std::string(frame.begin(), frame.end()));
    }
    EXPECT_EQ(loggedWith("HTTP readers would hold more than").size(), 1u);
}

TEST_F(ServerBounds, AClientThatDoesNotReadIsDroppedAtTheQueueLimitAndTheOthersGetEveryFrame) {
    ServerLimits limits;
    limits.clientQueueLimit = 8 << 20;
    start(limits);
    RawPeer stuck(RawPeer::Adopt{}, test_support::connectSmallReader(server->port));
    stuck.send("<getProperties version='1.7'/>\n<enableBLOB device='Wire Fixture'>Also</enableBLOB>\n");
    ASSERT_TRUE(stuck.waitFor(wireIs(MessageKind::Define, kDevice, "DATA")));
    ASSERT_TRUE(setNoteTo(stuck, "enabled"));
    auto reading = listener();
    reading->send("<enableBLOB device='Wire Fixture'>Also</enableBLOB>\n");
    ASSERT_TRUE(setNoteTo(*reading, "enabled"));
    ASSERT_TRUE(eventually([] { return RunningServer::lastCount() == 2; }));

    constexpr std::size_t kFrame = 2 << 20;
    int frames = 0;
    while (RunningServer::lastCount() == 2 && frames < 40) {
        ++frames;
        setNumber("BLOB_SIZE", "SIZE", static_cast<double>(kFrame + frames));
        const auto frame = reading->waitFor([&](const WireMessage& m) {
            return m.kind == MessageKind::Set && m.name == "DATA" && m.items.at(0).bytes.size() == kFrame + frames;
        });
        ASSERT_TRUE(frame) << "frame " << frames;
    }
    EXPECT_TRUE(eventually([] { return RunningServer::lastCount() == 1; }));
    const std::vector<std::string> drops = loggedWith("does not read");
    ASSERT_EQ(drops.size(), 1u);
    // "...: the peer does not read: N bytes are waiting"
    const std::string waiting = drops[0].substr(drops[0].rfind(": ") + 2);
    EXPECT_LE(std::stoull(waiting), limits.clientQueueLimit) << drops[0];
    EXPECT_LE(frames, 12) << "dropped once its queue was full, give or take what the sockets hold";
}

// What a client asks to hear and its BLOB modes are kept per device it names; one that names
// ever new ones is held to a bound: past it, it hears every device, and sets no more modes.
TEST_F(ServerBounds, AClientNamingEverNewDevicesIsHeldToABoundedSetOfRules) {
    start();
    RawPeer peer(server->port);
    std::string asks;
    for (int i = 0; i <= 1024; ++i) {
        const std::string device = "Nobody " + std::to_string(i);
        asks += "<getProperties version='1.7' device='" + device + "'/>\n<enableBLOB device='" + device +
                "'>Also</enableBLOB>\n";
    }
    peer.send(asks);
    EXPECT_TRUE(
        eventually([] { return logged("enableBLOB for Nobody 1024. ignored: it has asked for 1024 already"); }));
    EXPECT_EQ(loggedWith("ignored: it has asked for").size(), 1u);
    setNumber("VALUE", "X", 3);
    EXPECT_TRUE(peer.waitFor(wireIs(MessageKind::Set, kDevice, "VALUE"))) << "past the bound it hears every device";
}

// A connection costs what it is sent: one that has said its getProperties holds no read
// buffer of the largest size. Memory is counted by the process's resident size, which
// sanitizers change beyond telling.
TEST_F(ServerBounds, QuietClientsHoldLittleMemoryEach) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "resident memory under a sanitizer says nothing of the server's";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "resident memory under a sanitizer says nothing of the server's";
#endif
#endif
    const auto resident = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
        return 0ull;
    };
    start();
    constexpr int kClients = 64;
    std::vector<std::unique_ptr<RawPeer>> clients;
    clients.push_back(listener()); // the first connection's one-off costs
    const auto before = resident();
    for (int i = 1; i < kClients; ++i)
        clients.push_back(listener());
    const auto grown = resident() - before;
    EXPECT_LT(grown / (kClients - 1), std::size_t{128} << 10) << grown << " bytes for " << kClients - 1 << " clients";
}

} // namespace
