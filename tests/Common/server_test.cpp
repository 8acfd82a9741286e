// The local server's start, bind failure and restart, and servers connected by host and
// port. No avahi daemon is reachable here, so nothing is published.

#include "Common/indigo.h"
#include "indigo/indigo_driver.h"
#include "indigo/indigo_remote.h"
#include "indigo/indigo_server.h"
#include "platform/constants.h"
#include "platform/dispatch.h"
#include "platform/system_log.h"
#include "support/command.h"
#include "support/eventually.h"
#include "support/fixture_device.h"
#include "support/free_port.h"
#include "support/indi_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using test_support::eventually;

namespace {

// Counts each time the client tells its controllers that services changed; the counter is atomic,
// so the test thread reads it without a lock.
class ServicesCounter : public BaseController {
public:
    void updateServices() override { ++count; }
    std::atomic<int> count{0};
};

class Server : public ::testing::Test {
protected:
    void SetUp() override {
        zeta::platform::setSystemLogHandler([](std::string_view) {});
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zeta-test-bus", 1);
        indigo_copy_name(indigo_server_bind_address, "127.0.0.1");
        DEFAULTS().removeAll();
        counter.setIndigo(indigo);
    }
    void TearDown() override {
        indigo.reset();
        counter.setIndigo(nullptr);
        DEFAULTS().removeAll();
        zeta::platform::setSystemLogHandler({});
    }
    // Counts the log entries that contain part anywhere, so a test can check that a line was
    // written exactly once, for example once per run of the server.
    long lines(const std::string& part) {
        const auto log = indigo->messages();
        return std::count_if(log.begin(), log.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    // Created fresh for each test but not started; each test picks its own way of starting it.
    std::shared_ptr<INDIGO> indigo = std::make_shared<INDIGO>();
    ServicesCounter counter;
};

// True only if something listens on the loopback port; a failed socket call gives -1, so connect
// fails and the answer is false.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

TEST_F(Server, RestartWaitsForTheOldServerAndBindsTheSamePortAgain) {
    const int port = test_support::freePort();
    DEFAULTS().setInteger(port, "indigoPortNumber");
    // At this level the "listening on port" and " clients connected" lines are written as well.
    DEFAULTS().setInteger(1, "indigoLogLevel");
    indigo->startWithLocalServer(true, false);
    const std::string listening = "listening on port " + std::to_string(port);
    ASSERT_TRUE(eventually([&] { return indigo->serverPort() == port && lines(listening) == 1; }));
    EXPECT_TRUE(accepts(port));
    EXPECT_GE(lines(" clients connected"), 1);
    // Said at any log level, once for each run of the server.
    const std::string where = "INDIGO Server is listening on 127.0.0.1, port " + std::to_string(port);
    EXPECT_EQ(lines(where), 1);

    // The second listening line comes only once the new server has the port, and the absence of
    // "already running" or "cannot listen" shows that the old one released the port first.
    indigo->restartServer();
    ASSERT_TRUE(eventually([&] { return lines(listening) == 2 && indigo->serverPort() == port; }));
    EXPECT_TRUE(eventually([&] { return lines(where) == 2; }));
    EXPECT_EQ(lines("already running"), 0);
    EXPECT_EQ(lines("cannot listen"), 0);
    EXPECT_TRUE(accepts(port));
    // The Bonjour notice is posted on the main queue; once that queue is drained, both runs
    // together have still logged it just once.
    dispatch::drainMainQueue();
    EXPECT_EQ(lines("Bonjour is not available"), 1);
}

// Another program's listener on 127.0.0.1, on a port of its own choice.
int listenElsewhere(int& port) {
    // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname then
    // reads the chosen port back into port.
    const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(blocker, 1) != 0)
        return -1;
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return blocker;
}

using Phase = INDIGO::LocalServer::Phase;

TEST_F(Server, APortAnotherProgramHoldsIsSaidUntilItIsFreeThenTheServerListensThereByItself) {
    // Retries of the bind follow this clock, so the test moves time forward itself instead of
    // sleeping.
    dispatch::ManualClock clock;
    int port = 0;
    const int blocker = listenElsewhere(port);
    ASSERT_GE(blocker, 0);
    DEFAULTS().setInteger(port, "indigoPortNumber");

    indigo->startWithLocalServer(true, false);
    ASSERT_TRUE(eventually([&] { return indigo->localServer().phase == Phase::Failed; }));
    const auto failed = indigo->localServer();
    EXPECT_TRUE(failed.portInUse);
    EXPECT_EQ(failed.port, port);
    const std::string why = "cannot listen on port " + std::to_string(port) + ": Address already in use";
    EXPECT_EQ(failed.reason, why);
    // The failure is logged once, and the windows are told through updateServices.
    EXPECT_EQ(lines(why), 1);
    EXPECT_EQ(indigo->serverPort(), 0);
    EXPECT_GE(counter.count, 1) << "the windows are told";

    // Looked at again every little while, without a line each time.
    clock.advance(std::chrono::seconds(2));
    // Each step of two seconds lets one more attempt fail while the blocker holds the port; the
    // count checked at the end shows that these attempts add no line.
    clock.advance(std::chrono::seconds(2));
    ::close(blocker);
    // The attempt made after the blocker is closed binds the port without a new start from the
    // test.
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(eventually([&] { return indigo->localServer().phase == Phase::Listening; }));
    EXPECT_EQ(indigo->localServer().port, port);
    EXPECT_TRUE(accepts(port));
    EXPECT_EQ(lines(why), 1);
}

// A port of the machine's taken now by another program, as the server takes it.
int hold(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // SO_REUSEADDR lets this socket bind the port the server has just left even if old connections
    // to it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(Server, AServerOnAnyFreePortKeepsItsPortAcrossRestartsUnlessAnotherProgramTookIt) {
    // With no port in the defaults the setting is 0, so the server takes any free port; the
    // settings keep 0 rather than the port it got.
    indigo->startWithLocalServer(true, false);
    ASSERT_TRUE(eventually([&] { return indigo->localServer().phase == Phase::Listening; }));
    const int port = indigo->localServer().port;
    EXPECT_EQ(indigo->localServer().settings, (LocalServerSettings{0, APP_NAME(), "_indigo._tcp"}));

    // Published anew under another name: where its clients find it again.
    DEFAULTS().setObject(std::string("Another Name"), "indigoServiceName");
    // A changed service name restarts the server, which keeps the port it had.
    indigo->restartServer();
    ASSERT_TRUE(eventually([&] {
        const auto state = indigo->localServer();
        return state.phase == Phase::Listening && state.settings.name == "Another Name";
    }));
    EXPECT_EQ(indigo->localServer().port, port);
    EXPECT_TRUE(accepts(port));

    // On a port of its own, then on any again once another program took the one it had.
    const int fixed = test_support::freePort();
    DEFAULTS().setInteger(fixed, "indigoPortNumber");
    indigo->restartServer();
    ASSERT_TRUE(eventually([&] {
        const auto state = indigo->localServer();
        return state.phase == Phase::Listening && state.port == fixed;
    }));
    // The port first taken is now held elsewhere, so when the setting goes back to 0 the server
    // cannot return to it and must take another.
    const int other = hold(port);
    ASSERT_GE(other, 0);
    DEFAULTS().setInteger(0, "indigoPortNumber");
    indigo->restartServer();
    // Up to fifteen seconds are allowed here; the check that moved differs from port afterwards
    // shows that the held port was not taken.
    ASSERT_TRUE(eventually(
        [&] {
            const auto state = indigo->localServer();
            return state.phase == Phase::Listening && state.port != fixed;
        },
        std::chrono::seconds(15)));
    const int moved = indigo->localServer().port;
    EXPECT_NE(moved, port);
    EXPECT_TRUE(accepts(moved));
    ::close(other);
}

TEST_F(Server, ItsStateSaysWhetherOtherProgramsAreConnected) {
    const int port = test_support::freePort();
    DEFAULTS().setInteger(port, "indigoPortNumber");
    indigo->startWithLocalServer(true, false);
    ASSERT_TRUE(eventually([&] { return indigo->localServer().phase == Phase::Listening; }));
    EXPECT_FALSE(indigo->localServer().clients);
    // Remembered so that a later increase shows that the windows were told of the new client.
    const int told = counter.count;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // After this request the server sees the connection as a client, and clients turns true.
    const std::string hello = "<getProperties version='1.7'/>\n";
    ASSERT_EQ(::write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
    EXPECT_TRUE(eventually([&] { return indigo->localServer().clients; }));
    EXPECT_GT(counter.count, told) << "the windows are told";
    ::close(fd);
    // Closing the socket ends the connection, and clients goes back to false.
    EXPECT_TRUE(eventually([&] { return !indigo->localServer().clients; }));
}

TEST_F(Server, APortHeldForAMomentIsWaitedFor) {
    // What a process being started by another thread does to the last listener's port.
    int port = 0;
    const int blocker = listenElsewhere(port);
    ASSERT_GE(blocker, 0);
    DEFAULTS().setInteger(port, "indigoPortNumber");
    indigo->startWithLocalServer(true, false);
    // While the port is held the phase stays Starting instead of turning Failed, unlike a port
    // that is held for longer.
    ASSERT_TRUE(eventually([&] { return indigo->localServer().phase == Phase::Starting; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(blocker);
    ASSERT_TRUE(eventually([&] { return indigo->localServer().phase == Phase::Listening; }));
    EXPECT_TRUE(accepts(port));
    // The wait is silent: no "cannot listen" line is written for a port that was held for only a
    // moment.
    EXPECT_EQ(lines("cannot listen"), 0);
}

TEST_F(Server, FiftyRestartsInARowWhileProcessesStartEndListeningOnThePort) {
    const int port = test_support::freePort();
    DEFAULTS().setInteger(port, "indigoPortNumber");
    indigo->startWithLocalServer(true, false);
    ASSERT_TRUE(eventually([&] { return indigo->localServer().phase == Phase::Listening; }));

    // A client that asks all along, each time a process started beside the server.
    const std::string ask = "indi_getprop -1 -t 2 -h 127.0.0.1 -p " + std::to_string(port) + " 'nothing.here.at_all'";
    std::atomic<bool> asking{true};
    std::thread client([&] {
        while (asking)
            test_support::commandOutput(ask + " 2>/dev/null");
    });
    // Fifty restarts, with pauses from 0 to 6 milliseconds (i % 7), so they fall at varying points
    // in the server's start.
    for (int i = 0; i < 50; ++i) {
        indigo->restartServer();
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
    }
    asking = false;
    client.join();

    // After all the restarts the server must still end up listening on the same port, with no
    // failed bind logged on the way.
    ASSERT_TRUE(eventually([&] { return indigo->localServer().phase == Phase::Listening; }, std::chrono::seconds(30)));
    EXPECT_EQ(indigo->localServer().port, port);
    EXPECT_EQ(lines("cannot listen"), 0);
    test_support::FixtureDevice device("Restart Witness");
    device.add(test_support::switchProperty("Restart Witness", "CONNECTION", "Main",
                                            {{"CONNECTED", false}, {"DISCONNECTED", true}}));
    // The device is attached only after the restarts, so the reply read through the port comes
    // from the server left running last.
    device.attach();
    EXPECT_EQ(test_support::commandOutput("indi_getprop -1 -t 3 -h 127.0.0.1 -p " + std::to_string(port) +
                                          " 'Restart Witness.CONNECTION.DISCONNECT'"),
              "On\n");
}

TEST_F(Server, PortOutOfRangeIsRefusedWithALine) {
    // 70000 is above 65535, the highest TCP port, so it is refused with one line.
    DEFAULTS().setInteger(70000, "indigoPortNumber");
    indigo->startWithLocalServer(true, false);
    EXPECT_TRUE(eventually([&] { return lines("INDIGO Server port 70000 is not a TCP port") == 1; }));
}

TEST_F(Server, ServersByHostAndPort) {
    test_support::IndiServer peer({"indi_simulator_focus"});
    ASSERT_TRUE(peer.waitUntilListening());
    indigo->startWithLocalServer(false, false);

    std::string why;
    // Nobody listens on a port that has just been found free, so addServer gives nullptr and fills
    // why with the system's reason; nothing is recorded and nobody is told.
    EXPECT_EQ(indigo->addServer("127.0.0.1", test_support::freePort(), &why), nullptr) << "nobody listens there";
    EXPECT_EQ(why, "Connection refused");
    EXPECT_TRUE(indigo->configuredServers().empty());
    EXPECT_EQ(counter.count, 0);

    // A connection that succeeds is recorded with its host and port, and the windows are told
    // once.
    indigo_server_entry* entry = indigo->addServer("127.0.0.1", peer.port());
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(indigo->configuredServers().size(), 1u);
    EXPECT_EQ(indigo->configuredServers()[0].host, "127.0.0.1");
    EXPECT_EQ(indigo->configuredServers()[0].port, peer.port());
    EXPECT_EQ(counter.count, 1);
    ASSERT_TRUE(eventually([&] { return indigo->device("Focuser Simulator") != nullptr; }));

    // Removing the entry drops the record, tells the windows a second time, and the remote devices
    // go away.
    indigo->removeServer(entry);
    EXPECT_TRUE(indigo->configuredServers().empty());
    EXPECT_EQ(counter.count, 2);
    EXPECT_TRUE(eventually([&] { return indigo->device("Focuser Simulator") == nullptr; }));

    // An entry the client did not record is still disconnected; nobody is told.
    indigo_server_entry* other = nullptr;
    // Connected through the library directly, so INDIGO holds no record of this entry.
    ASSERT_EQ(indigo_connect_server(nullptr, "127.0.0.1", peer.port(), &other), INDIGO_OK);
    indigo->removeServer(other);
    // Its thread has stopped, so the entry was disconnected, but the count is unchanged because no
    // recorded server went.
    EXPECT_FALSE(other->thread_started);
    EXPECT_EQ(counter.count, 2);
}

TEST_F(Server, AServerKilledAndStartedAgainOnItsPortBringsItsDevicesBackWithoutAnything) {
    auto peer = std::make_unique<test_support::IndiServer>(std::vector<std::string>{"indi_simulator_focus"});
    ASSERT_TRUE(peer->waitUntilListening());
    const int port = peer->port();
    indigo->startWithLocalServer(false, false);
    indigo_server_entry* entry = indigo->addServer("127.0.0.1", port);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(eventually([&] { return indigo->device("Focuser Simulator") != nullptr; }));
    EXPECT_EQ(INDIGO::serverStatus(entry)->state, zeta::indigo::RemoteState::Connected);

    ::kill(peer->pid(), SIGKILL);
    ASSERT_TRUE(eventually([&] { return indigo->device("Focuser Simulator") == nullptr; }));
    // The devices go first, then the entry says how it stands.
    EXPECT_TRUE(eventually([&] { return INDIGO::serverStatus(entry)->state == zeta::indigo::RemoteState::Lost; }));
    EXPECT_EQ(lines("indigo: server 127.0.0.1:" + std::to_string(port) + ": connection closed"), 1);
    // The driver pids of the killed server, kept so that they can be told apart from those of its
    // successor.
    const std::vector<pid_t> oldDrivers = [&] {
        std::vector<pid_t> pids;
        for (const auto& [name, pid] : peer->driverPids())
            pids.push_back(pid);
        return pids;
    }();

    // A new server on the same port: the existing entry connects again without any call from the
    // test.
    peer = std::make_unique<test_support::IndiServer>(std::vector<std::string>{"indi_simulator_focus"}, port);
    ASSERT_TRUE(peer->waitUntilListening());
    // The same entry, and the devices defined again as at the first connection.
    EXPECT_TRUE(eventually([&] {
        const auto device = indigo->device("Focuser Simulator");
        return device != nullptr && device->properties().count("CONNECTION") == 1;
    }));
    EXPECT_EQ(INDIGO::serverStatus(entry)->state, zeta::indigo::RemoteState::Connected);
    ASSERT_EQ(indigo->configuredServers().size(), 1u);
    EXPECT_EQ(indigo->configuredServers()[0].entry, entry);
    EXPECT_EQ(lines("indigo: server 127.0.0.1:" + std::to_string(port) + ": connected again"), 1);
    EXPECT_EQ(peer->driverPids().count("indi_simulator_focus"), 1u);
    // The driver now answering is a new process, not one left over from the killed server.
    for (const pid_t old : oldDrivers)
        EXPECT_NE(peer->driverPids()["indi_simulator_focus"], old);
    indigo->removeServer(entry);
}

} // namespace

namespace {

TEST_F(Server, RestartAsksEveryDeviceForItsPropertiesAgain) {
    // Attached before the client: the client hears of it only when it asks.
    test_support::FixtureDevice early("Early Device");
    early.add(test_support::switchProperty("Early Device", "CONNECTION", "Main",
                                           {{"CONNECTED", false}, {"DISCONNECTED", true}}));
    early.attach();
    // The client starts after the device was attached, so it has not been told of it yet.
    indigo->startWithLocalServer(false, false);
    EXPECT_EQ(indigo->device("Early Device"), nullptr);

    // The restart asks every device for its properties again, which defines the early device to
    // the client.
    indigo->restart();
    EXPECT_TRUE(eventually([&] { return indigo->device("Early Device") != nullptr; }));
    // Released while early is still attached; TearDown would do it only after early had gone out
    // of scope.
    indigo.reset();
}

} // namespace
