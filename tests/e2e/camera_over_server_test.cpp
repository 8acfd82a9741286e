// A simulated USB camera driven by the in-process camera driver, seen through Zeta's own
// server by the real INDI clients indi_getprop and indi_setprop, and by a client on a socket.
#include "ccd_ica/indigo_ccd_ica.h"
#include "indigo/indigo_driver.h"
#include "platform/camera/simulated_camera.h"
#include "platform/camera/simulated_device_source.h"
#include "wire_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace wire_test;
using testing::HasSubstr;

// Everything indi_getprop hears within a second.
std::string listing(const TempDir& home, int port, const std::string& pattern) {
    const std::string out = home.path() / "getprop.txt";
    Process getprop({"indi_getprop", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", "1", pattern},
                    {{"HOME", home.path()}}, out);
    getprop.wait();
    return readFile(out);
}

TEST(CameraOverServer, IndiClientsListAndConnectASimulatedCamera) {
    TempDir home;
    indigo_start();
    auto source = zeta::platform::SimulatedDeviceSource::withPresets("generic");
    ASSERT_TRUE(indigo_ccd_ica_use_device_sources({source}));
    indigo_driver_entry* entry = nullptr;
    ASSERT_EQ(indigo_add_driver(indigo_ccd_ica, true, &entry), INDIGO_OK);
    RunningServer server;

    std::string text;
    EXPECT_TRUE(eventually([&] {
        text = listing(home, server.port, "Simulated Camera.*.*");
        return text.find("Simulated Camera.CONNECTION.CONNECT=Off") != std::string::npos;
    })) << text;
    EXPECT_THAT(text, HasSubstr("Simulated Camera.CONNECTION.DISCONNECT=On"));

    Process connect({"indi_setprop", "-h", "127.0.0.1", "-p", std::to_string(server.port), "-s",
                     "Simulated Camera.CONNECTION.CONNECT=On"},
                    {{"HOME", home.path()}});
    EXPECT_EQ(connect.wait(), 0);
    // Connected, the camera's exposure, image and DSLR settings are there in INDI's names.
    EXPECT_TRUE(eventually([&] {
        text = listing(home, server.port, "Simulated Camera.*.*");
        return text.find("Simulated Camera.CONNECTION.CONNECT=On") != std::string::npos &&
               text.find("Simulated Camera.DSLR_AF.") != std::string::npos;
    })) << text;
    EXPECT_THAT(text, HasSubstr("Simulated Camera.CCD_EXPOSURE.CCD_EXPOSURE_VALUE="));
    EXPECT_THAT(text, HasSubstr("Simulated Camera.DSLR_ISO."));

    // Shut down, the driver lets go of the camera: its device goes and nothing of it is left.
    EXPECT_EQ(indigo_remove_driver(entry), INDIGO_OK);
    EXPECT_TRUE(eventually([&] {
        return listing(home, server.port, "Simulated Camera.*.*").find("Simulated Camera.") == std::string::npos;
    }));
}

// Each exposure sends its frame once, in the Ok report: a client of the bus's dialect hears the
// Busy report at its start, while the camera still holds the last frame, without bytes; one of
// INDI's, which takes any BLOB report for a new frame, hears none. A client that takes the
// first BLOB after its request so gets the new picture.
TEST(CameraOverServer, EachExposureSendsOnlyItsNewFrameToAClient) {
    indigo_start();
    auto source = std::make_shared<zeta::platform::SimulatedDeviceSource>();
    ASSERT_TRUE(indigo_ccd_ica_use_device_sources({source}));
    auto camera = zeta::platform::SimulatedCamera::preset("generic");
    source->plug(camera);
    indigo_driver_entry* entry = nullptr;
    ASSERT_EQ(indigo_add_driver(indigo_ccd_ica, true, &entry), INDIGO_OK);
    RunningServer server;

    using zeta::indigo::wire::MessageKind;
    using zeta::indigo::wire::WireMessage;
    const std::string device = "Simulated Camera";
    // One client of each dialect, hearing the same exposures.
    struct Client {
        const char* version;
        const char* image; // the frame's property in its names
        int busyReports;   // of the frame, per exposure
        std::unique_ptr<RawPeer> peer;
    };
    Client clients[] = {{"1.7", "CCD1", 0, nullptr}, {"2.0", "CCD_IMAGE", 1, nullptr}};
    for (Client& c : clients) {
        c.peer = std::make_unique<RawPeer>(server.port);
        c.peer->send(std::string("<getProperties version='") + c.version +
                     "'/>\n<enableBLOB device='Simulated Camera'>Also</enableBLOB>\n");
        ASSERT_TRUE(c.peer->waitFor(wireIs(MessageKind::Define, device, "CONNECTION")));
    }
    RawPeer& asker = *clients[0].peer;
    asker.send("<newSwitchVector device='Simulated Camera' name='CONNECTION'><oneSwitch name='CONNECT'>On</oneSwitch>"
               "</newSwitchVector>\n");
    for (Client& c : clients)
        ASSERT_TRUE(c.peer->waitFor(wireIs(MessageKind::Define, device, c.image)));

    const auto settled = [&](const WireMessage& m) {
        return m.kind == MessageKind::Set && m.device == device && m.name == "CCD_EXPOSURE" && m.state &&
               *m.state != INDIGO_BUSY_STATE;
    };
    for (int exposure = 1; exposure <= 2; ++exposure) {
        SCOPED_TRACE(exposure);
        const std::vector<std::uint8_t> picture = zeta::platform::SimulatedCamera::sampleJPEG(exposure);
        camera->setCaptureFile("IMG_000" + std::to_string(exposure) + ".JPG", picture);
        std::vector<std::size_t> from;
        for (Client& c : clients)
            from.push_back(c.peer->messages().size());
        asker.send("<newNumberVector device='Simulated Camera' name='CCD_EXPOSURE'>"
                   "<oneNumber name='CCD_EXPOSURE_VALUE'>0</oneNumber></newNumberVector>\n");
        for (std::size_t k = 0; k < std::size(clients); ++k) {
            Client& c = clients[k];
            SCOPED_TRACE(c.version);
            const auto done = c.peer->waitFor(settled, wire_test::kWait, from[k]);
            ASSERT_TRUE(done);
            ASSERT_EQ(*done->state, INDIGO_OK_STATE);
            // The driver reports the frame before the exposure's end, on the same queue.
            const auto isBlob = wireIs(MessageKind::Set, device, c.image);
            std::vector<WireMessage> frames;
            int busy = 0;
            for (std::size_t i = from[k]; i < c.peer->messages().size(); ++i) {
                const WireMessage& m = c.peer->messages()[i];
                if (!isBlob(m)) continue;
                ASSERT_TRUE(m.state);
                ASSERT_EQ(m.items.size(), 1u);
                if (*m.state == INDIGO_OK_STATE) {
                    frames.push_back(m);
                    continue;
                }
                ++busy;
                EXPECT_TRUE(m.items[0].bytes.empty())
                    << "a report of state " << *m.state << " carried " << m.items[0].bytes.size() << " bytes";
            }
            EXPECT_EQ(busy, c.busyReports) << "the exposure's start, said as the dialect has it";
            ASSERT_EQ(frames.size(), 1u) << "one frame for one exposure";
            EXPECT_EQ(std::vector<std::uint8_t>(frames[0].items[0].bytes.begin(), frames[0].items[0].bytes.end()),
                      picture);
        }
    }
    EXPECT_EQ(indigo_remove_driver(entry), INDIGO_OK);
}

// The camera's connection as a client on a plain socket sees it.
class ConnectionClient {
public:
    explicit ConnectionClient(int port) : peer_(port) { peer_.send("<getProperties version='1.7'/>\n"); }

    void ask(const char* item) {
        peer_.send(std::string("<newSwitchVector device='Simulated Camera' name='CONNECTION'><oneSwitch name='") +
                   item + "'>On</oneSwitch></newSwitchVector>\n");
    }
    // The next report of the connection in that state with that item on.
    std::optional<zeta::indigo::wire::WireMessage> next(indigo_property_state state, const char* item) {
        return peer_.waitFor(
            [&](const zeta::indigo::wire::WireMessage& m) {
                const auto* on = wireItem(m, item);
                return m.device == "Simulated Camera" && m.name == "CONNECTION" && m.state == state && on && on->on;
            },
            std::chrono::seconds(20));
    }
    // The next settled report (Ok or Alert) of the connection.
    std::optional<zeta::indigo::wire::WireMessage> settled() {
        return peer_.waitFor(
            [&](const zeta::indigo::wire::WireMessage& m) {
                return m.device == "Simulated Camera" && m.name == "CONNECTION" && m.state &&
                       *m.state != INDIGO_BUSY_STATE;
            },
            std::chrono::seconds(20));
    }
    RawPeer& peer() { return peer_; }

private:
    RawPeer peer_;
};

bool isOn(const zeta::indigo::wire::WireMessage& message, const char* item) {
    const auto* found = wireItem(message, item);
    return found != nullptr && found->on;
}

// The last session operation the camera received: open (true) or close (false).
std::optional<bool> sessionOpenedLast(const zeta::platform::SimulatedCamera& camera) {
    std::optional<bool> open;
    for (const auto& request : camera.requests()) {
        if (request.operationCode == PTPRequestCodeOpenSession) open = true;
        if (request.operationCode == PTPRequestCodeCloseSession) open = false;
    }
    return open;
}

TEST(CameraOverServer, TheLastOfADisconnectAndAConnectSentAtOnceIsWhatTheCameraEndsWith) {
    indigo_start();
    auto source = zeta::platform::SimulatedDeviceSource::withPresets("generic");
    ASSERT_TRUE(indigo_ccd_ica_use_device_sources({source}));
    indigo_driver_entry* entry = nullptr;
    ASSERT_EQ(indigo_add_driver(indigo_ccd_ica, true, &entry), INDIGO_OK);
    // Removed however the test ends: the driver lets go of the camera and its files.
    const std::unique_ptr<indigo_driver_entry, void (*)(indigo_driver_entry*)> removal(
        entry, [](indigo_driver_entry* driver) { EXPECT_EQ(indigo_remove_driver(driver), INDIGO_OK); });
    RunningServer server;
    ConnectionClient client(server.port);
    ASSERT_TRUE(
        client.peer().waitFor(wireIs(zeta::indigo::wire::MessageKind::Define, "Simulated Camera", "CONNECTION")));
    const auto camera = source->cameras().at(0);

    client.ask("CONNECT");
    ASSERT_TRUE(client.next(INDIGO_BUSY_STATE, "CONNECT"));
    auto answer = client.settled();
    ASSERT_TRUE(answer);
    ASSERT_TRUE(isOn(*answer, "CONNECT"));

    // What a client's Disconnect then Connect (or the other way round) does: the second
    // request goes out as soon as the first is answered Busy, while the session is changing.
    struct Case {
        const char* first;
        const char* second;
        bool connected;
    };
    const Case cases[] = {
        {"DISCONNECT", "CONNECT", true}, {"CONNECT", "DISCONNECT", false}, {"CONNECT", "DISCONNECT", false},
        {"DISCONNECT", "CONNECT", true}, {"DISCONNECT", "CONNECT", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        const std::size_t start = client.peer().messages().size();
        client.ask(c.first);
        ASSERT_TRUE(client.next(INDIGO_BUSY_STATE, c.first));
        client.ask(c.second);
        // The first request may be answered before the second arrives; what follows the
        // second's Busy answers the second.
        ASSERT_TRUE(client.next(INDIGO_BUSY_STATE, c.second));
        answer = client.settled();
        ASSERT_TRUE(answer) << "the connection never settled";
        EXPECT_EQ(*answer->state, INDIGO_OK_STATE) << answer->message;
        EXPECT_EQ(isOn(*answer, "CONNECT"), c.connected);
        EXPECT_EQ(isOn(*answer, "DISCONNECT"), !c.connected);
        // The answer is the last word: nothing changes it after a while.
        client.peer().drain(std::chrono::milliseconds(300));
        bool settingsOffered = false;
        const auto& messages = client.peer().messages();
        for (std::size_t i = start; i < messages.size(); ++i) {
            if (messages[i].device != "Simulated Camera") continue;
            if (messages[i].name == "CONNECTION") answer = messages[i];
            if (messages[i].name == "DSLR_ISO")
                settingsOffered = messages[i].kind == zeta::indigo::wire::MessageKind::Define;
        }
        EXPECT_EQ(isOn(*answer, "CONNECT"), c.connected);
        EXPECT_EQ(*answer->state, INDIGO_OK_STATE);
        // Connected for good, the camera's settings are offered again; the camera agrees: its
        // session is open exactly when the device says connected.
        EXPECT_EQ(settingsOffered, c.connected);
        EXPECT_EQ(sessionOpenedLast(*camera), std::optional<bool>(c.connected));
    }
}

} // namespace
