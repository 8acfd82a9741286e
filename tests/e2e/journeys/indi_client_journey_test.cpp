// An INDI client's night on Zeta's own server, lived by a client built on libindi's client
// library, as most INDI clients are: the user presses OK in the preferences with nothing
// changed, with another log level, with another driver ticked; the camera's driver is killed
// from outside, once and then until it is no longer started again. Through all of it the
// client keeps its connection on the port the server got at the start, and its camera comes
// back with what the client had set, as the client and indi_getprop read it. Only a change of
// what the server runs with restarts it, said before OK, and the server keeps its port.

#include "journey_app.h"
#include "journey_camera.h"
#include "journey_peer.h"
#include "journey_user.h"
#include "platform/constants.h"
#include "support/process.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <libindi/baseclient.h>
#include <libindi/basedevice.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

using journey::JourneyApp;
using journey::JourneyUser;
using journey::valueOn;

namespace {

constexpr const char* kCcd = "CCD Simulator";
constexpr const char* kCcdDriver = "indi_simulator_ccd";
constexpr const char* kCcdRow = "CCD Simulator [INDI] (1.9)";
constexpr const char* kFocuserRow = "Focuser Simulator [INDI] (1.9)";

// What the library hands its client, kept by "Device.PROPERTY.ITEM" as indi_getprop names
// it: numbers and switches as they stand now (a property the server deletes is forgotten),
// how often the camera went and whether the server dropped the client.
class NightClient final : public INDI::BaseClient {
public:
    std::string value(const std::string& what) const {
        std::lock_guard lock(mutex_);
        const auto found = values_.find(what);
        return found == values_.end() ? std::string() : found->second;
    }
    bool hasDevice(const std::string& device) const {
        std::lock_guard lock(mutex_);
        const auto found = values_.lower_bound(device + ".");
        return found != values_.end() && found->first.starts_with(device + ".");
    }
    int cameraGone() const {
        std::lock_guard lock(mutex_);
        return cameraGone_;
    }
    int disconnects() const {
        std::lock_guard lock(mutex_);
        return disconnects_;
    }
    // One switch of a one-of-many property on, the others off, as clients send such a choice.
    void chooseSwitch(const char* device, const char* property, const char* item) {
        INDI::PropertySwitch switches = getDevice(device).getSwitch(property);
        switches.reset();
        switches.findWidgetByName(item)->setState(ISS_ON);
        sendNewSwitch(switches);
    }

protected:
    void newProperty(INDI::Property property) override { keep(property); }
    void updateProperty(INDI::Property property) override { keep(property); }
    void removeProperty(INDI::Property property) override {
        forget(std::string(property.getDeviceName()) + "." + property.getName() + ".");
    }
    void removeDevice(INDI::BaseDevice device) override { forget(std::string(device.getDeviceName()) + "."); }
    void serverDisconnected(int) override {
        std::lock_guard lock(mutex_);
        ++disconnects_;
    }

private:
    void keep(INDI::Property property) {
        const std::string prefix = std::string(property.getDeviceName()) + "." + property.getName() + ".";
        std::lock_guard lock(mutex_);
        if (property.getType() == INDI_NUMBER) {
            INDI::PropertyNumber numbers(property);
            for (const auto& item : numbers)
                values_[prefix + item.getName()] = std::to_string(item.getValue());
        } else if (property.getType() == INDI_SWITCH) {
            INDI::PropertySwitch switches(property);
            for (const auto& item : switches)
                values_[prefix + item.getName()] = item.getState() == ISS_ON ? "On" : "Off";
        }
    }
    void forget(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        if (prefix == std::string(kCcd) + "." || prefix == std::string(kCcd) + ".CCD_BINNING.") ++cameraGone_;
        for (auto it = values_.lower_bound(prefix); it != values_.end() && it->first.starts_with(prefix);)
            it = values_.erase(it);
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
    int cameraGone_ = 0;
    int disconnects_ = 0;
};

// Numbers compare as numbers, whichever way the reader prints them.
bool sameValue(const std::string& shown, const std::string& wanted) {
    if (shown == wanted) return true;
    char* end = nullptr;
    const double number = std::strtod(shown.c_str(), &end);
    return !shown.empty() && *end == '\0' && std::fabs(number - std::stod(wanted)) < 1e-9;
}

// Where Zeta's server listens, as the end of the main window's menu bar says it.
int listeningPort() {
    const std::string said = JourneyUser().text("Server state");
    const std::string prefix = "Server: port ";
    return said.starts_with(prefix) ? std::atoi(said.c_str() + prefix.size()) : 0;
}

// The driver's process, a child of the application's (this one's).
pid_t driverPid(const std::string& driver) {
    for (const pid_t pid : test_support::childrenOf(::getpid())) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string program;
        std::getline(in, program, '\0');
        if (program.ends_with("/" + driver)) return pid;
    }
    return 0;
}

void pressOK() {
    JourneyUser().within("Preferences").click("OK");
}

void openPreferences() {
    JourneyUser::menu({APP_NAME(), "Preferences"});
}

// Waits in the open preferences for the drivers table to give the driver's row this state.
void waitForDriverState(const std::string& row, const std::string& state) {
    JourneyUser::waitUntil([&] { return JourneyUser().within("Drivers").cellText(row, "State") == state; },
                           "the drivers table to say \"" + state + "\"");
}

} // namespace

TEST(JourneyIndiClient, ANightOfOKsAndAKilledDriverKeepsTheClientOnItsPortWithItsCamerasValues) {
    JourneyApp app{""};
    JourneyUser::waitUntil([] { return listeningPort() > 0; }, "Zeta's server to listen");
    const int port = listeningPort();

    // The user starts the CCD simulator and picks its camera.
    openPreferences();
    JourneyUser().within("Drivers").tickRow(kCcdRow);
    pressOK();
    const JourneyUser camera = JourneyUser().within("Camera");
    journey::chooseAstroCamera(camera, kCcd);

    NightClient client;
    client.setServer("127.0.0.1", static_cast<unsigned>(port));
    ASSERT_TRUE(client.connectServer());
    const std::string bin = std::string(kCcd) + ".CCD_BINNING.";
    const std::map<std::string, std::string> set{{bin + "HOR_BIN", "2"},
                                                 {bin + "VER_BIN", "2"},
                                                 {std::string(kCcd) + ".CCD_GAIN.GAIN", "50"},
                                                 {std::string(kCcd) + ".CCD_FRAME_TYPE.FRAME_DARK", "On"}};
    JourneyUser::waitUntil(
        [&] {
            return std::all_of(set.begin(), set.end(),
                               [&](const auto& item) { return !client.value(item.first).empty(); });
        },
        "the client to read the camera's properties it sets");
    // What the client sets, as a night's job does.
    client.sendNewNumber(kCcd, "CCD_BINNING", "HOR_BIN", 2);
    client.sendNewNumber(kCcd, "CCD_BINNING", "VER_BIN", 2);
    client.sendNewNumber(kCcd, "CCD_GAIN", "GAIN", 50);
    client.chooseSwitch(kCcd, "CCD_FRAME_TYPE", "FRAME_DARK");
    // Waits for the client to read what it set; a wait in vain says what it reads instead.
    const auto waitForClientValues = [&](const std::string& what, std::chrono::milliseconds within) {
        const auto differing = [&] {
            std::string said;
            for (const auto& [item, value] : set) {
                if (!sameValue(client.value(item), value)) said += " " + item + "=" + client.value(item);
            }
            return said;
        };
        try {
            JourneyUser::waitUntil([&] { return differing().empty(); }, what, within);
        } catch (const journey::JourneyError& error) {
            throw journey::JourneyError(error.what() + std::string(", reading") + differing());
        }
    };
    waitForClientValues("the camera to take what the client set", std::chrono::seconds(30));

    const auto killCamerasDriver = [&] {
        const pid_t pid = driverPid(kCcdDriver);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
    };
    struct Step {
        const char* what;
        std::function<void()> take;
        bool cameraGoes; // the client sees the camera go and come back
    };
    const Step night[] = {
        {"OK with nothing changed",
         [] {
             openPreferences();
             pressOK();
         },
         false},
        {"OK with another log level",
         [] {
             openPreferences();
             JourneyUser().within("INDIGO server").pick("Log level", "Info");
             pressOK();
         },
         false},
        {"OK with another driver ticked",
         [&] {
             openPreferences();
             JourneyUser().within("Drivers").tickRow(kFocuserRow);
             pressOK();
             JourneyUser::waitUntil([&] { return client.hasDevice("Focuser Simulator"); },
                                    "the client to see the focuser");
         },
         false},
        {"the camera's driver killed",
         [&] {
             killCamerasDriver();
             JourneyUser::waitUntil([&] { return JourneyUser::logged(std::string(kCcdDriver) + " is started again"); },
                                    "the log to say the driver is started again");
             EXPECT_TRUE(JourneyUser::logged(std::string(kCcdDriver) + " was killed by signal 9"));
             openPreferences();
             waitForDriverState(kCcdRow, "started again");
             JourneyUser().within("Preferences").click("Cancel");
         },
         true},
        {"the camera's driver killed until it is no longer started, then OK",
         [&] {
             const std::string given = std::string(kCcdDriver) + " is not started again";
             pid_t last = 0;
             for (int kills = 0; kills < 10 && !JourneyUser::logged(given); ++kills) {
                 pid_t pid = 0;
                 JourneyUser::waitUntil(
                     [&] {
                         pid = driverPid(kCcdDriver);
                         return (pid > 0 && pid != last) || JourneyUser::logged(given);
                     },
                     "the driver running again");
                 if (JourneyUser::logged(given)) break;
                 ASSERT_EQ(::kill(pid, SIGKILL), 0);
                 last = pid;
             }
             JourneyUser::waitUntil([&] { return JourneyUser::logged(given); }, "the log to say it is left ended");
             openPreferences();
             EXPECT_EQ(JourneyUser().within("Drivers").cellText(kCcdRow, "State"), "stopped: OK starts it");
             pressOK();
             openPreferences();
             waitForDriverState(kCcdRow, "running");
             JourneyUser().within("Preferences").click("Cancel");
         },
         true},
    };
    for (const Step& step : night) {
        SCOPED_TRACE(step.what);
        const int gone = client.cameraGone();
        step.take();
        if (step.cameraGoes)
            JourneyUser::waitUntil([&] { return client.cameraGone() > gone; }, "the client to see the camera go");
        waitForClientValues("the camera back with what the client set", std::chrono::seconds(60));
        for (const auto& [what, value] : set)
            EXPECT_TRUE(sameValue(valueOn(port, what), value)) << what << " as indi_getprop reads it";
        if (!step.cameraGoes) EXPECT_EQ(client.cameraGone(), gone);
        EXPECT_EQ(client.disconnects(), 0) << "the client keeps its connection";
        EXPECT_EQ(listeningPort(), port) << "the server keeps its port";
    }
    EXPECT_EQ(JourneyUser::loggedTimes("INDIGO Server is listening on"), 1u) << "never restarted";

    // What the server runs with changes: the sheet says before OK what OK does to the client.
    openPreferences();
    const JourneyUser server = JourneyUser().within("INDIGO server");
    server.type("Service name", "Observatory");
    EXPECT_NE(server.text("Server state").find("OK restarts it: its clients lose their connection."), std::string::npos)
        << server.text("Server state");
    pressOK();
    JourneyUser::waitUntil([&] { return client.disconnects() == 1; }, "the restart to drop the client");
    JourneyUser::waitUntil([] { return JourneyUser::loggedTimes("INDIGO Server is listening on") == 2; },
                           "the server to listen again");
    EXPECT_EQ(listeningPort(), port) << "where its clients find it again";
    NightClient again;
    again.setServer("127.0.0.1", static_cast<unsigned>(port));
    ASSERT_TRUE(again.connectServer());
    JourneyUser::waitUntil([&] { return sameValue(again.value(bin + "HOR_BIN"), "2"); },
                           "the camera's binning on the same port");
    again.disconnectServer();
}
